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
  # The component graph, for the layering and README checks.
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${dir}")
  string(REPLACE ";" "," deps "${ARG_DEPS}")
  set_property(GLOBAL APPEND PROPERTY BREVANTO_COMPONENT_GRAPH "${name}\t${folder}\t${deps}")
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE brevanto_build_flags ${ARG_DEPS})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC brevanto_build_flags ${ARG_DEPS})
  endif()
endfunction()

# brevanto_write_component_graph(FILE): one line per component defined so
# far: name, folder relative to the source root, dependencies (","), tabs
# between.
function(brevanto_write_component_graph file)
  get_property(lines GLOBAL PROPERTY BREVANTO_COMPONENT_GRAPH)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${file} CONTENT "${content}\n")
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

# brevanto_fuzzer(NAME SOURCE file LIBS ... SEEDS dir [MAX_LEN bytes]): one
# libFuzzer harness (BREVANTO_FUZZ builds only: clang, libFuzzer, ASan,
# UBSan). The source defines LLVMFuzzerTestOneInput; SEEDS is the folder of
# its starting inputs; MAX_LEN (default 4096) the longest input it is given.
# Each harness is listed in <build>/fuzzers/NAME.txt (executable, seeds,
# longest input) for scripts/fuzz, and built by the target brevanto_fuzzers.
function(brevanto_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;SEEDS;MAX_LEN" "LIBS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  if(NOT ARG_SOURCE OR NOT ARG_SEEDS)
    message(FATAL_ERROR "brevanto_fuzzer(${name}): SOURCE and SEEDS are required")
  endif()
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} brevanto_build_flags)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET brevanto_fuzzers)
    add_custom_target(brevanto_fuzzers)
  endif()
  add_dependencies(brevanto_fuzzers ${name})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name}.txt
    CONTENT "$<TARGET_FILE:${name}>\n${ARG_SEEDS}\n${ARG_MAX_LEN}\n")
endfunction()
