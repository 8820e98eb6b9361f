# The project's scripts as a user calls them: a missing or bad argument ends
# with one usage line and status 2 before any work starts, and the folder the
# demo writes into keeps the files it already held.
# Run with -DSOURCE_DIR=<the source tree> -DPYTHON=<python3> -DWORK_DIR=<dir>.
cmake_minimum_required(VERSION 3.25)
foreach(argument SOURCE_DIR PYTHON WORK_DIR)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "script_command_lines_test: ${argument} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(lifecycle "${PYTHON}|${SOURCE_DIR}/bench/service_lifecycle/measure_service_lifecycle.py")
# Should a script not stop at its command line, the programs it would go on
# to run (package installation, the build, the install) are stand-ins that
# fail: the case fails instead of building or installing anything.
set(stubs "${WORK_DIR}/stubs")
foreach(program apt-get cmake ctest dpkg-query ninja python3 sudo systemctl)
  file(WRITE "${stubs}/${program}" "#!/bin/sh\necho \"stand-in ${program} run\" >&2\nexit 99\n")
  file(CHMOD "${stubs}/${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

# Each case: name|reason the usage line gives|command|argument...
set(cases
  "demo without a frame count|--frames needs a value|${SOURCE_DIR}/scripts/demo|--frames"
  "demo frame count not a number|--frames takes a number above 0|${SOURCE_DIR}/scripts/demo|--frames|abc"
  "demo without a folder|--out needs a value|${SOURCE_DIR}/scripts/demo|--frames|2|--out"
  "demo unknown option|scripts/demo [--frames N] [--out DIR]|${SOURCE_DIR}/scripts/demo|--bogus"
  "install without a prefix|--prefix needs a value|${SOURCE_DIR}/scripts/install|--prefix"
  "install relative prefix|--prefix takes an absolute path|${SOURCE_DIR}/scripts/install|--prefix|usr"
  "test without a regex|-R needs a value|${SOURCE_DIR}/scripts/test|-R"
  "test unknown option|--bogus is not an option scripts/test knows|${SOURCE_DIR}/scripts/test|-L|unit|--bogus"
  "lifecycle without a program|PROGRAM is missing|${lifecycle}"
  "lifecycle missing program|${WORK_DIR}/missing is not a program|${lifecycle}|${WORK_DIR}/missing"
  "lifecycle rounds not a number|ROUNDS is a whole number above 0, not 'abc'|${lifecycle}|${PYTHON}|abc"
  "lifecycle zero rounds|ROUNDS is a whole number above 0, not '0'|${lifecycle}|${PYTHON}|0")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name reason)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${stubs}:$ENV{PATH}" ${fields} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(FIND "${err}" "${reason}" at)
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines line_count)
  if(NOT result EQUAL 2 OR at EQUAL -1 OR NOT line_count EQUAL 1 OR NOT err MATCHES "^usage: ")
    message(SEND_ERROR "${name}: status ${result} (expected 2), not one usage line with '${reason}':\n${out}${err}")
  endif()
endforeach()

# The demo's output folder: made when missing (relative to the caller's
# folder); one holding a file keeps it and gets a new subfolder.
set(choose "source '${SOURCE_DIR}/scripts/lib/output_folder.sh' && output_folder")
execute_process(COMMAND bash -c "${choose} pictures" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result
                OUTPUT_VARIABLE chosen OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT chosen STREQUAL "${WORK_DIR}/pictures" OR NOT IS_DIRECTORY "${WORK_DIR}/pictures")
  message(SEND_ERROR "a missing folder: status ${result}, chose '${chosen}'")
endif()
file(WRITE "${WORK_DIR}/pictures/mine.txt" "a user's file")
foreach(round 1 2)
  execute_process(COMMAND bash -c "${choose} pictures" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE chosen OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE said)
  if(NOT result EQUAL 0 OR NOT chosen STREQUAL "${WORK_DIR}/pictures/run-${round}" OR NOT said MATCHES "already holds files")
    message(SEND_ERROR "a folder holding a file, round ${round}: status ${result}, chose '${chosen}', said '${said}'")
  endif()
endforeach()
if(NOT EXISTS "${WORK_DIR}/pictures/mine.txt")
  message(SEND_ERROR "the user's file is gone")
endif()
