# Project-wide helpers: warnings, tests, fuzz targets, benchmarks.

set(ORVALIS_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wimplicit-fallthrough)
add_compile_options(${ORVALIS_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)

set(ORVALIS_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

find_package(GTest REQUIRED)
include(GoogleTest)

# orvalis_add_gtest(NAME target LABEL unit|integration SOURCES ... LIBS ... [ENV ...])
# One GoogleTest binary, its cases discovered by ctest at test time. Every test
# runs with the offscreen Qt platform, a private runtime folder, the source,
# build and stage folders (ORVALIS_SOURCE_DIR, ORVALIS_BINARY_DIR,
# ORVALIS_STAGE_DIR) and the ENV entries ("NAME=value").
#
# How the environment arrives: it is compiled into the binary (a generated
# source, <target>_environment.cpp) and set by the binary itself before any
# static initialiser or main() runs, so the discovery run, ctest, a debugger
# and a test started by hand all see the same environment, with no launcher
# or test property a CMake version could treat differently. base_tests'
# TestEnvironment cases fail when it did not arrive.
function(orvalis_add_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(runtime "${CMAKE_BINARY_DIR}/test-runtime")
  file(MAKE_DIRECTORY "${runtime}")
  file(CHMOD "${runtime}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(entries "")
  foreach(entry IN ITEMS "QT_QPA_PLATFORM=offscreen" "XDG_RUNTIME_DIR=${runtime}"
                         "ORVALIS_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ORVALIS_BINARY_DIR=${CMAKE_BINARY_DIR}"
                         "ORVALIS_STAGE_DIR=${ORVALIS_STAGE_DIR}" ${T_ENV})
    string(APPEND entries "    R\"orvalis(${entry})orvalis\",\n")
  endforeach()
  set(environment_source "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cpp")
  configure_file("${ORVALIS_CMAKE_DIR}/test_environment.cpp.in" "${environment_source}" @ONLY)
  add_executable(${T_NAME} ${T_SOURCES} "${environment_source}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_SOURCES MATCHES "main\\.cpp")
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()

# orvalis_add_fuzz(NAME name SOURCES ... LIBS ... [CORE])
# A libFuzzer target fuzz_<name> over the corpus fuzz/corpus/<name>. Without
# ORVALIS_FUZZ it links a replay main, and ctest replays the corpus.
# CORE marks a target that needs no Qt (built with ORVALIS_WITHOUT_QT too).
function(orvalis_add_fuzz)
  cmake_parse_arguments(F "CORE" "NAME" "SOURCES;LIBS" ${ARGN})
  if(ORVALIS_WITHOUT_QT AND NOT F_CORE)
    return()
  endif()
  set(target fuzz_${F_NAME})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  set(corpus "${CMAKE_SOURCE_DIR}/fuzz/corpus/${F_NAME}")
  if(ORVALIS_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz_replay_${F_NAME} COMMAND ${target} -runs=0 ${corpus})
  else()
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
    add_test(NAME fuzz_replay_${F_NAME} COMMAND ${target} ${corpus})
  endif()
  set_tests_properties(fuzz_replay_${F_NAME} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)
endfunction()

# orvalis_add_bench(NAME name SOURCES ... LIBS ...): a Google Benchmark program bench_<name>.
function(orvalis_add_bench)
  cmake_parse_arguments(B "CORE" "NAME" "SOURCES;LIBS" ${ARGN})
  if(ORVALIS_WITHOUT_QT AND NOT B_CORE)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(bench_${B_NAME} ${B_SOURCES})
  target_link_libraries(bench_${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
