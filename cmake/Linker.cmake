# mold links where the machine has it (scripts/bootstrap installs it): a
# test program of the sanitizer build carries millions of relocations, and
# GNU ld spent several seconds on each of the build's sixty programs.
find_program(BREVANTO_MOLD ld.mold)
if(BREVANTO_MOLD AND (CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR
    (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)))
  add_link_options(-fuse-ld=mold)
endif()
