# Helpers that give every library, test and benchmark the same shape.

# orv_skips_sanitize_test(<target> <labels> <out-var>)
# scripts/test runs the tests labelled sanitize in its sanitizer build, so its
# plain build (ORV_SKIP_SANITIZE_TESTS) need not compile them a second time:
# there such a test target stays out of `all` and out of CTest. The target
# itself still exists, so later target_* and add_dependencies calls on it work
# unchanged, and `cmake --build --target <name>` still builds it.
function(orv_skips_sanitize_test target labels out_var)
  set(skip FALSE)
  if(ORV_SKIP_SANITIZE_TESTS AND NOT ORV_SANITIZE AND "sanitize" IN_LIST labels)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    set(skip TRUE)
  endif()
  set(${out_var} ${skip} PARENT_SCOPE)
endfunction()

# orv_add_library(<name> SOURCES ... [DEPS ...])
# One static library per layout folder; headers sit beside their sources and
# are included by their path below the folder's parent (e.g. "gds_helper/x.h").
function(orv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(${name} PUBLIC ${parent} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE orv_build_flags ${ARG_PRIVATE_DEPS})
endfunction()

# orv_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s] [USB])
# A GoogleTest executable registered in CTest as one test per binary, so that a
# binary's fixtures (an emulated camera, a testbed) are created once.
# USB: the test talks to emulated USB devices, so it runs under the umockdev
# preload from its first instruction, with a TMPDIR of its own and the turns
# library in front of the preload (cmake/run_under_umockdev.sh).
#
# With ORV_SKIP_SANITIZE_TESTS a test labelled sanitize is left out of this
# build (see orv_skips_sanitize_test).
function(orv_add_test name)
  cmake_parse_arguments(ARG "USB" "TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main orv_build_flags)
  orv_compile_in_batches(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  orv_skips_sanitize_test(${name} "${ARG_LABELS}" skipped)
  if(skipped)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_USB)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/run_under_umockdev.sh $<TARGET_FILE:${name}> --gtest_color=no)
    add_dependencies(${name} orv_preload_file_table_turns)
    list(APPEND ARG_ENVIRONMENT "G_SLICE=always-malloc"
         "ORV_PRELOAD_TURNS=$<TARGET_FILE:orv_preload_file_table_turns>")
    if(ORV_SANITIZE)
      list(APPEND ARG_ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0"
           "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan_suppressions.txt")
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  endif()
  if(ORV_TSAN)
    list(APPEND ARG_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan_suppressions.txt:die_after_fork=0")
    # The sanitizer's debug information read before any thread (see the file).
    if(NOT TARGET orv_tsan_symbolizer_warm_up)
      add_library(orv_tsan_symbolizer_warm_up OBJECT ${PROJECT_SOURCE_DIR}/tests/support/tsan_symbolizer_warm_up.cpp)
      target_link_libraries(orv_tsan_symbolizer_warm_up PRIVATE orv_build_flags)
    endif()
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:orv_tsan_symbolizer_warm_up>)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# orv_add_bench(<name> SOURCES ... [DEPS ...])
function(orv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main orv_build_flags)
endfunction()

# orv_has_test_support(<out-var> <program> <target>...)
# Some benchmarks and tools are built on the tests' support code (the emulated
# camera, the service sandbox, the simulated firmware camera), which exists
# only with ORV_BUILD_TESTS (and, for the emulated camera, umockdev). Sets
# <out-var> to whether every <target> exists; when one does not, <program> is
# recorded, and the end of the configure names every program left out and why
# (orv_report_left_out_programs), so none of them vanishes unnoticed.
function(orv_has_test_support out_var program)
  set(missing)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      list(APPEND missing ${target})
    endif()
  endforeach()
  if(missing)
    orv_leave_out(${program} ${missing})
    set(${out_var} FALSE PARENT_SCOPE)
  else()
    set(${out_var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# orv_leave_out(<program> <support target>...)
# Records a program that is not built because the support targets are missing
# (for folders configured before tests/, where the targets cannot be asked for yet).
function(orv_leave_out program)
  list(JOIN ARGN ", " needed)
  set_property(GLOBAL APPEND PROPERTY ORV_LEFT_OUT_PROGRAMS "${program} (needs ${needed})")
endfunction()

# orv_report_left_out_programs()
# Names the programs recorded as left out at the end of the configure: a
# status line when the tests were switched off (as asked: a production
# build), a warning when their support code is missing.
function(orv_report_left_out_programs)
  get_property(left_out GLOBAL PROPERTY ORV_LEFT_OUT_PROGRAMS)
  if(NOT left_out)
    return()
  endif()
  list(JOIN left_out ", " listed)
  if(NOT ORV_BUILD_TESTS)
    message(STATUS "Not built, as ORV_BUILD_TESTS is OFF (they need the tests' support code): ${listed}")
    return()
  endif()
  list(JOIN left_out "\n  " listed)
  message(WARNING "These programs are not built, they are built on the tests' support code, which this "
                  "configuration lacks (umockdev not found?):\n  ${listed}\n"
                  "Install the umockdev development package to build them.")
endfunction()

# orv_add_fuzz_target(<name> SOURCES ... SEEDS <folder> ... [DEPS ...] [COVERAGE <library> ...])
# A target written against the libFuzzer entry point, run by our own driver
# (tests/fuzz/fuzz_driver.cpp; g++ has no libFuzzer). <name>_seed_replay
# replays the seeds as an ordinary test (also under the sanitizers). With
# ORV_FUZZ, <name>_fuzz adds the coverage-guided mutation loop
# ("<name>_fuzz --seconds=N [--seed=S] [--work-dir=D] <seeds>"): the target's
# sources and the COVERAGE libraries are built with -fsanitize-coverage=trace-pc.
function(orv_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SEEDS;SOURCES;DEPS;COVERAGE" ${ARGN})
  set(driver ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_driver.cpp)
  add_executable(${name}_seed_replay ${ARG_SOURCES} ${driver})
  target_link_libraries(${name}_seed_replay PRIVATE ${ARG_DEPS} orv_build_flags)
  # The input reader every target shares (fuzz_input.h).
  target_include_directories(${name}_seed_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
  orv_skips_sanitize_test(${name}_seed_replay "unit;sanitize" skipped)
  if(NOT skipped)
    add_test(NAME ${name}_seed_replay COMMAND ${name}_seed_replay ${ARG_SEEDS})
    set_tests_properties(${name}_seed_replay PROPERTIES LABELS "unit;sanitize" TIMEOUT 300)
  endif()
  if(ORV_FUZZ)
    # The target's sources are compiled a second time, instrumented; the
    # driver holds the coverage callback and stays uninstrumented.
    add_library(${name}_fuzz_target OBJECT ${ARG_SOURCES})
    target_link_libraries(${name}_fuzz_target PRIVATE ${ARG_DEPS} orv_build_flags)
    target_include_directories(${name}_fuzz_target PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
    target_compile_options(${name}_fuzz_target PRIVATE -fsanitize-coverage=trace-pc)
    foreach(library IN LISTS ARG_COVERAGE)
      target_compile_options(${library} PRIVATE -fsanitize-coverage=trace-pc)
    endforeach()
    add_executable(${name}_fuzz $<TARGET_OBJECTS:${name}_fuzz_target> ${driver})
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS} orv_build_flags)
  endif()
endfunction()

# orv_compile_in_batches(<target>... [APART <source>...])
# With ORV_UNITY_BUILD the targets' sources are compiled 16 at a time, each
# batch one translation unit: the headers every file includes (the standard
# library, fmt, pugixml) are parsed and their templates instantiated once per
# batch instead of once per file, which about halves their cold build.
# Files of one batch share their file-local names, so a target is listed only
# while no two of its files define the same one; a file that does (or whose
# names shadow another's) is named under APART and compiled on its own. A new
# clash shows as a redefinition error in ORV_UNITY_BUILD builds only.
function(orv_compile_in_batches)
  cmake_parse_arguments(ARG "" "" "APART" ${ARGN})
  if(NOT ORV_UNITY_BUILD)
    return()
  endif()
  foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    foreach(source IN LISTS ARG_APART)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endforeach()
endfunction()
