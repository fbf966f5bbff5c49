# How the project declares its test suites and benchmarks.

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
# OpenCV modules that only the tests and benchmarks use.
telvanor_find_dependencies(OpenCV::calib3d OpenCV::video OpenCV::objdetect)
include(GoogleTest)

add_custom_target(tests)
add_custom_target(threaded_tests)
add_custom_target(benchmarks)

# telvanor_support(<name> SOURCES <file>... [LIBS <lib>...])
#
# Declares support::<name>, code that several suites share, included as "support/<header>".
function(telvanor_support name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_library(support_${name} STATIC ${arg_SOURCES})
  add_library(support::${name} ALIAS support_${name})
  target_include_directories(support_${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(support_${name} PUBLIC ${arg_LIBS})
endfunction()

# telvanor_test(<label> SOURCES <file>... [LIBS <lib>...] [THREADED] [OWN_MAIN] [DISPLAY]
#               [TIMEOUT <seconds>])
#
# Declares the program <label>_tests; each of its cases is a CTest test with that label.
#   THREADED  the suite also runs under ThreadSanitizer.
#   OWN_MAIN  the sources define main().
#   DISPLAY   the cases run as one test, under a virtual X server, after support::gl_main's set-up
#             unless OWN_MAIN.
#   TIMEOUT   the longest a case may run before CTest ends it (300 s when not given): for suites
#             whose cases feed whole generated recordings, which under the sanitisers on a busy
#             machine take several minutes.
function(telvanor_test label)
  cmake_parse_arguments(arg "THREADED;OWN_MAIN;DISPLAY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(target ${label}_tests)
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/tests
    OUTPUT_VARIABLE folder)
  set_property(GLOBAL APPEND PROPERTY TELVANOR_SUITES "${folder}=${label}")
  telvanor_classify_kernels(${arg_SOURCES})
  add_executable(${target} ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
  target_link_libraries(${target} PRIVATE
    ${arg_LIBS} support::common support::leak_suppressions GTest::gmock)
  if(arg_OWN_MAIN)
  elseif(arg_DISPLAY)
    target_link_libraries(${target} PRIVATE support::gl_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gmock_main)
  endif()
  # Test bodies are mostly macro expansions, slow to optimise and no faster for it.
  target_compile_options(${target} PRIVATE $<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:CXX>>:-O1>)

  add_dependencies(tests ${target})
  if(arg_THREADED)
    add_dependencies(threaded_tests ${target})
  elseif(TELVANOR_SANITIZERS STREQUAL "thread")
    return()
  endif()

  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(properties LABELS ${label} TIMEOUT ${arg_TIMEOUT})
  if(TELVANOR_SANITIZERS STREQUAL "thread")
    list(APPEND properties
      ENVIRONMENT TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp)
  endif()
  if(arg_DISPLAY)
    add_test(NAME ${label} COMMAND xvfb-run --auto-servernum $<TARGET_FILE:${target}>)
    set_tests_properties(${label} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} TEST_PREFIX ${label}. NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# telvanor_benchmark(<name> SOURCES <file>... [LIBS <lib>...] [OWN_MAIN])
#
# Declares the program <name>_benchmark, which scripts/bench runs.
function(telvanor_benchmark name)
  cmake_parse_arguments(arg "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  set(target ${name}_benchmark)
  add_executable(${target} ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/benchmarks/bin)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/benchmarks)
  target_link_libraries(${target} PRIVATE ${arg_LIBS} support::common benchmark::benchmark)
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${target} PRIVATE benchmark::benchmark_main)
  endif()
  add_dependencies(benchmarks ${target})
endfunction()
