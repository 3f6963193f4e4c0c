# One helper declares a native library with its GoogleTest files, benchmarks and fuzz targets, so
# every library has the same shape: include/, sources, tests/<x>_test.cpp, bench/<x>_bench.cpp.
#
# qorn_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...]
#              [TESTS ...] [TSAN_TESTS ...] [TEST_DEPS ...] [BENCHES ...] [BENCH_DEPS ...]
#              [FUZZERS ...])
#
# TSAN_TESTS names the test files (they may also stand under TESTS) that exercise threads: they run
# in every build like the others and carry the CTest label tsan; the ThreadSanitizer build
# (QORN_TSAN) builds them alone (target tsan_tests) and runs them (ctest -L tsan).
function(qorn_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;TESTS;TSAN_TESTS;TEST_DEPS;BENCHES;BENCH_DEPS;FUZZERS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(NOT QORN_FUZZ)
    set(tests ${A_TESTS} ${A_TSAN_TESTS})
    list(REMOVE_DUPLICATES tests)
    foreach(src ${tests})
      qorn_gtest(${name} ${src} ${A_TEST_DEPS})
      if(src IN_LIST A_TSAN_TESTS)
        get_filename_component(base ${src} NAME_WE)
        string(REGEX REPLACE "_test$" "" short ${base})
        set_property(TEST ${name}.${short} APPEND PROPERTY LABELS tsan)
        if(QORN_TSAN)
          add_dependencies(tsan_tests ${name}_${base})
        endif()
      endif()
    endforeach()
    if(QORN_BENCH AND NOT QORN_SANITIZE AND NOT QORN_TSAN)
      foreach(src ${A_BENCHES})
        get_filename_component(base ${src} NAME_WE)
        add_executable(${name}_${base} ${src})
        target_link_libraries(${name}_${base} PRIVATE ${name} ${A_BENCH_DEPS} benchmark::benchmark)
        target_include_directories(${name}_${base} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
        set_property(GLOBAL APPEND PROPERTY QORN_BENCH_TARGETS ${name}_${base})
      endforeach()
    endif()
  endif()
  if(QORN_FUZZ)
    foreach(src ${A_FUZZERS})
      qorn_fuzzer(${name} ${src})
    endforeach()
  endif()
endfunction()

# A GoogleTest file becomes one executable and one CTest test named <lib>.<file>. It sees the
# library's src/ directory, where the library's one internal test seam header lives.
function(qorn_gtest lib src)
  get_filename_component(base ${src} NAME_WE)
  set(exe ${lib}_${base})
  add_executable(${exe} ${src})
  target_link_libraries(${exe} PRIVATE ${lib} ${ARGN} GTest::gtest_main GTest::gmock)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  string(REGEX REPLACE "_test$" "" short ${base})
  add_test(NAME ${lib}.${short} COMMAND ${exe})
  set_tests_properties(${lib}.${short} PROPERTIES LABELS native TIMEOUT 300)
endfunction()

# A libFuzzer target runs for a bounded time under CTest (label fuzz); a corpus/<name>/ directory
# beside the source seeds it, and so does one generated into the build directory by a target
# <lib>_<name>_seeds when the library defines it.
function(qorn_fuzzer lib src)
  get_filename_component(base ${src} NAME_WE)
  set(exe ${lib}_${base})
  add_executable(${exe} ${src})
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${exe} PRIVATE ${lib})
  add_dependencies(fuzzers ${exe})
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR}/${src} DIRECTORY)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${base}_corpus)
  set(seeds "")
  if(EXISTS ${dir}/corpus/${base})
    set(seeds ${dir}/corpus/${base})
  endif()
  if(TARGET ${exe}_seeds)
    add_dependencies(${exe} ${exe}_seeds)
    list(APPEND seeds ${CMAKE_CURRENT_BINARY_DIR}/corpus/${base})
  endif()
  list(JOIN seeds " " seeds)
  add_test(NAME fuzz.${lib}.${base}
           COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${exe}>' -max_total_time=${QORN_FUZZ_SECONDS} -rss_limit_mb=2048 '${work}' ${seeds}")
  set_tests_properties(fuzz.${lib}.${base} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()
