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

# How long one test may run before CTest stops it, so that no test can hang
# a run: the default for a test that names no TIMEOUT of its own, and the
# factor a sanitizer build (instrumented) stretches every limit
# by. brevanto_test_timeouts() applies both.
set(BREVANTO_TEST_TIMEOUT 120)
if(BREVANTO_SANITIZE)
  set(BREVANTO_TEST_TIME_SCALE 3)
else()
  set(BREVANTO_TEST_TIME_SCALE 1)
endif()

# brevanto_test_code_flags(TARGET): a test's own code is not optimised, in
# any build: the code under test keeps the build's optimisation, and a test
# file compiles in half the time. (Optimised, GCC 12 also warns of
# overflows and unset values inside libstdc++'s string code that cannot
# happen, bug 105651, differently from file to file.) The precompiled header
# shared by the tests needs the same flags in all of them, so every test
# compiles with -pthread: some libraries' pkg-config flags add it, and with
# it a macro the header depends on. BREVANTO_TEST_CODE marks the target for
# the sanitizer flags (cmake/Warnings.cmake).
function(brevanto_test_code_flags target)
  target_compile_options(${target} PRIVATE -pthread -O0)
  set_target_properties(${target} PROPERTIES BREVANTO_TEST_CODE ON)
endfunction()

# brevanto_test(NAME dir LIBS ... [TIMEOUT seconds]): one GoogleTest
# executable per test folder; each of its cases may run for TIMEOUT seconds
# (default BREVANTO_TEST_TIMEOUT), times BREVANTO_TEST_TIME_SCALE.
function(brevanto_test name dir)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${BREVANTO_TEST_TIMEOUT})
  endif()
  math(EXPR timeout "${ARG_TIMEOUT} * ${BREVANTO_TEST_TIME_SCALE}")
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} brevanto_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(${name} REUSE_FROM brevanto_test_support)
  brevanto_test_code_flags(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "BREVANTO_RESOURCE_DIR=${BREVANTO_SOURCE_RESOURCE_DIR}")
endfunction()

# brevanto_test_timeouts(): every test added with add_test in this folder
# gets a TIMEOUT: its own (as set) times BREVANTO_TEST_TIME_SCALE, or
# BREVANTO_TEST_TIMEOUT times that scale. A test that names its own limit is
# a long one (a desktop session, an installation): its limit is also its
# COST, so that a parallel run without timings of an earlier run (a clean
# clone) starts the longest first rather than leaving them for the end. A
# folder of tests defers this to its end
# (cmake_language(DEFER CALL brevanto_test_timeouts)), so it covers every
# test the folder adds.
function(brevanto_test_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT own)
    get_test_property(${test} COST cost)
    if(own AND NOT cost)
      set_tests_properties(${test} PROPERTIES COST ${own})
    endif()
    if(NOT own)
      set(own ${BREVANTO_TEST_TIMEOUT})
    endif()
    math(EXPR timeout "${own} * ${BREVANTO_TEST_TIME_SCALE}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    # For the scripts' own deadlines (tests/app/bounded-session.sh).
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "BREVANTO_TEST_TIME_SCALE=${BREVANTO_TEST_TIME_SCALE}")
  endforeach()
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

# brevanto_release_only_tests(TEST ...): cases the sanitizer build lists but
# does not run (DISABLED). Whose subject is typing speed (keys 10 ms apart)
# or the settings window's page flow: instrumented code cannot keep that
# pace, and the settings window's logic runs under the sanitizers in its
# page-model tests. Whose subject is the installation, --verify's report or
# the learning loop in real editors: their code runs under the sanitizers in
# its own tests, and the engine in real editors in the typing soak. Whose
# subject is what the README shows: the programs' code runs under the
# sanitizers in their own tests.
function(brevanto_release_only_tests)
  if(BREVANTO_SANITIZE)
    set_tests_properties(${ARGN} PROPERTIES DISABLED TRUE)
  endif()
endfunction()
