# Helpers shared by every module, test and benchmark.

set(ZELVO_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-error=deprecated-declarations)

# zelvo_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Builds the static library zelvo_<name> (alias zelvo::<name>) of core/<name>.
function(zelvo_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(zelvo_${name} STATIC ${M_SOURCES})
  add_library(zelvo::${name} ALIAS zelvo_${name})
  target_include_directories(zelvo_${name} PUBLIC "${PROJECT_SOURCE_DIR}/core" "${PROJECT_BINARY_DIR}/generated")
  target_compile_options(zelvo_${name} PRIVATE ${ZELVO_WARNINGS})
  # Every module writes its messages with fmt.
  target_link_libraries(zelvo_${name} PUBLIC fmt::fmt ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# zelvo_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds])
# One GoogleTest executable; its tests are registered with CTest one by one.
function(zelvo_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_compile_options(test_${name} PRIVATE ${ZELVO_WARNINGS})
  target_include_directories(test_${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The source and build folders are compiled in (testing::source_dir() and
  # binary_dir() in fakes/test_env.h): gtest_discover_tests flattens list-valued
  # properties such as ENVIRONMENT.
  target_compile_definitions(test_${name} PRIVATE
    ZELVO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZELVO_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "ZELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# zelvo_bench(<name> SOURCES ... [DEPS ...]): one Google Benchmark executable in bench/.
function(zelvo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${ZELVO_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
