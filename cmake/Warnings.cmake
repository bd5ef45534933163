# Warning and sanitizer flags shared by every target of the project.
add_library(brevanto_build_flags INTERFACE)
target_compile_options(brevanto_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GCC" OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives inside libstdc++'s string and vector code
  # once inlining is on (bugs 105329, 105651); they say nothing about ours.
  target_compile_options(brevanto_build_flags INTERFACE -Wno-restrict -Wno-stringop-overflow)
endif()
if(BREVANTO_WERROR)
  target_compile_options(brevanto_build_flags INTERFACE -Werror)
endif()
if(BREVANTO_SANITIZE)
  # Every program links both runtimes and every library of the system is
  # compiled with both. A test's own code (a target with BREVANTO_TEST_CODE
  # set, tests/) is compiled with AddressSanitizer only: UndefinedBehavior-
  # Sanitizer's checks on GoogleTest's and the standard library's templates
  # were nearly half of a test file's compile time, and checked no code of
  # the system.
  target_compile_options(brevanto_build_flags INTERFACE
    -fsanitize=address -fno-omit-frame-pointer
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:BREVANTO_TEST_CODE>>>:-fsanitize=undefined -fno-sanitize-recover=undefined>)
  # An instrumented program carries millions of relocations (its checks'
  # data points at its own code): linked position-dependent, it starts
  # without applying them, which halved the start of a test process.
  target_link_options(brevanto_build_flags INTERFACE -fsanitize=address,undefined -no-pie)
endif()
if(BREVANTO_FUZZ)
  # Coverage for libFuzzer in every library; the harnesses link the driver.
  # Line tables are all a report's stack needs, and link far faster than
  # full debug information.
  target_compile_options(brevanto_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -O1 -g1)
  target_link_options(brevanto_build_flags INTERFACE -fsanitize=address,undefined)
endif()
