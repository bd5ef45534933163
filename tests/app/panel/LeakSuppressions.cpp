// Fontconfig keeps its font caches for the life of the process and frees
// them only in FcFini, which Pango never calls; LeakSanitizer would report
// them at exit in the sanitizer build.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
