# Configures a small project with orv_has_test_support and orv_leave_out and
# checks that the configure names every program left out, and only those.
# Run with -DMODULE=<orv_targets.cmake> -DWORK_DIR=<dir>.
include(${CMAKE_CURRENT_LIST_DIR}/case_project.cmake)
script_arguments_required(left_out_programs_test MODULE WORK_DIR)

set(dir "${WORK_DIR}/project")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
# WITH_SUPPORT stands for the tests' support code being configured.
file(WRITE "${dir}/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(left_out LANGUAGES NONE)
include("${MODULE}")
add_library(always_there INTERFACE)
if(WITH_SUPPORT)
  add_library(emulated_camera INTERFACE)
endif()
orv_has_test_support(have_plain plain_bench always_there)
orv_has_test_support(have_camera camera_bench always_there emulated_camera)
if(NOT WITH_SUPPORT)
  orv_leave_out(camera_tool emulated_camera)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/decisions.txt "plain=${have_plain} camera=${have_camera}")
orv_report_left_out_programs()
]=])

# run_case(<name> <cmake args> DECISIONS <text> [NAMED <text>...] [UNNAMED <text>...] [STATUS])
# NAMED and UNNAMED look at standard error; with STATUS, NAMED looks at
# standard output (the status lines) instead.
function(run_case name)
  cmake_parse_arguments(ARG "STATUS" "DECISIONS" "ARGS;NAMED;UNNAMED" ${ARGN})
  configure_case(${name} build errors ${ARG_ARGS})
  set(named_in "${errors}")
  if(ARG_STATUS)
    set(named_in "${errors_output}")
  endif()
  if(NOT build)
    return()
  endif()
  file(READ "${build}/decisions.txt" decisions)
  if(NOT decisions STREQUAL ARG_DECISIONS)
    message(SEND_ERROR "${name}: decisions '${decisions}', expected '${ARG_DECISIONS}'")
  endif()
  foreach(text IN LISTS ARG_NAMED)
    string(FIND "${named_in}" "${text}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: the configure does not say '${text}':\n${errors}")
    endif()
  endforeach()
  foreach(text IN LISTS ARG_UNNAMED)
    string(FIND "${errors}" "${text}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${name}: the configure says '${text}':\n${errors}")
    endif()
  endforeach()
endfunction()

# Switched off as asked (the install's production build): a status line, no warning.
run_case(tests_off ARGS -DORV_BUILD_TESTS=OFF -DWITH_SUPPORT=OFF DECISIONS "plain=TRUE camera=FALSE" STATUS
         NAMED "camera_bench (needs emulated_camera)" "camera_tool (needs emulated_camera)" "ORV_BUILD_TESTS is OFF"
         UNNAMED "plain_bench" "Warning" "not built")
run_case(support_missing ARGS -DORV_BUILD_TESTS=ON -DWITH_SUPPORT=OFF DECISIONS "plain=TRUE camera=FALSE"
         NAMED "camera_bench (needs emulated_camera)" "umockdev not found"
         UNNAMED "plain_bench")
run_case(everything_there ARGS -DORV_BUILD_TESTS=ON -DWITH_SUPPORT=ON DECISIONS "plain=TRUE camera=TRUE"
         UNNAMED "not built")
