# Warning and sanitizer flags shared by every target of the project.
add_library(brevanto_build_flags INTERFACE)
target_compile_options(brevanto_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(BREVANTO_WERROR)
  target_compile_options(brevanto_build_flags INTERFACE -Werror)
endif()
if(BREVANTO_SANITIZE)
  target_compile_options(brevanto_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(brevanto_build_flags INTERFACE -fsanitize=address,undefined)
endif()
