# brevanto_component(NAME dir DEPS ...): a static library over every source
# of one folder. A module's library target links all of its components, so
# each folder builds and tests on its own while the module stays one target.
function(brevanto_component name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE brevanto_build_flags ${ARG_DEPS})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC brevanto_build_flags ${ARG_DEPS})
  endif()
endfunction()

# brevanto_test(NAME dir LIBS ...): one GoogleTest executable per test folder.
function(brevanto_test name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} brevanto_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "BREVANTO_RESOURCE_DIR=${BREVANTO_SOURCE_RESOURCE_DIR}")
endfunction()

# brevanto_fuzzer(NAME SOURCE <file> LIBS <libs...> SEEDS <dir>): a libFuzzer
# executable under AddressSanitizer and UndefinedBehaviorSanitizer, for
# builds configured with clang and -DBREVANTO_FUZZ=ON. The `fuzz` target
# (tests/fuzz) runs every one of them for BREVANTO_FUZZ_SECONDS from its seeds.
function(brevanto_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;SEEDS" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY BREVANTO_FUZZERS ${name})
  set_property(GLOBAL PROPERTY BREVANTO_FUZZ_SEEDS_${name} ${ARG_SEEDS})
endfunction()
