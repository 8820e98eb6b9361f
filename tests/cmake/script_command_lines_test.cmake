# The project's scripts and programs as a user calls them: a missing or bad
# argument ends with one usage line that names it and status 2 before any
# work starts, a script without root and without sudo says what to do in one
# line, and the folder the demo writes into keeps the files it already held.
# Run with -DSOURCE_DIR=<the source tree> -DPYTHON=<python3> -DWORK_DIR=<dir>
# -DSERVICE=<orv-gentl-u3v-service> -DCONSUMER=<orv-gentl-consumer>
# [-DEMULATOR=<u3v_camera_emulator>].
cmake_minimum_required(VERSION 3.25)
foreach(argument SOURCE_DIR PYTHON WORK_DIR SERVICE CONSUMER)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "script_command_lines_test: ${argument} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# A launcher in front of the interpreter (a version manager's shim, itself a
# few shell scripts) costs a third of a second a start, seconds on a busy
# machine, and the cases below start Python several times: they start the
# interpreter itself.
execute_process(COMMAND ${PYTHON} -c "import sys; print(sys.executable)" RESULT_VARIABLE result
                OUTPUT_VARIABLE python_itself OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(result EQUAL 0 AND EXISTS "${python_itself}")
  set(PYTHON "${python_itself}")
endif()
set(lifecycle "${PYTHON}|${SOURCE_DIR}/bench/service_lifecycle/measure_service_lifecycle.py")
# Should a script not stop at its command line, the programs it would go on
# to run (package installation, the build, the install) are stand-ins that
# fail: the case fails instead of building or installing anything.
set(stubs "${WORK_DIR}/stubs")
foreach(program apt-get cmake ctest dpkg-query ninja python3 sudo systemctl)
  file(WRITE "${stubs}/${program}" "#!/bin/sh\necho \"stand-in ${program} run\" >&2\nexit 99\n")
  file(CHMOD "${stubs}/${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

file(WRITE "${WORK_DIR}/a-file" "")
set(demo "${SOURCE_DIR}/scripts/demo")
set(test "${SOURCE_DIR}/scripts/test")
set(install "${SOURCE_DIR}/scripts/install")
set(compile_alone "${PYTHON}|${SOURCE_DIR}/scripts/lib/compile_alone.py")

# Each case: name|reason the usage line gives|command|argument...
set(cases
  "demo without a frame count|--frames needs a value|${demo}|--frames"
  "demo frame count not a number|--frames takes a whole number from 1 to 10000, not 'abc'|${demo}|--frames|abc"
  "demo zero frames written 00|--frames takes a whole number from 1 to 10000, not '00'|${demo}|--frames|00"
  "demo huge frame count|not '99999999999999999999'|${demo}|--frames|99999999999999999999"
  "demo negative frame count|not '-3'|${demo}|--frames|-3"
  "demo without a folder|--out needs a value|${demo}|--frames|2|--out"
  "demo folder that is a file|${WORK_DIR}/a-file is a file, not a folder|${demo}|--out|${WORK_DIR}/a-file"
  "demo folder below a file|the folder ${WORK_DIR}/a-file/sub cannot be made: Not a directory|${demo}|--out|${WORK_DIR}/a-file/sub"
  "demo folder that cannot be made|the folder /proc/orv-demo cannot be made|${demo}|--out|/proc/orv-demo"
  "demo into the root folder|--out / would put the pictures into the root folder|${demo}|--out|/"
  "demo into the root folder by another name|--out / would put the pictures into the root folder|${demo}|--out|/tmp/..//"
  "demo unknown option|--bogus is not an option scripts/demo knows|${demo}|--bogus"
  "install without a prefix|--prefix needs a value|${install}|--prefix"
  "install relative prefix|--prefix takes an absolute path|${install}|--prefix|usr"
  "install unknown option|--bogus is not an option scripts/install knows|${install}|--uninstall|--bogus"
  "test without a regex|-R needs a value|${test}|-R"
  "test unknown option|--bogus is not an option scripts/test knows|${test}|-L|unit|--bogus"
  "test jobs not a number|-j takes a whole number from 1 to 4096, not 'abc'|${test}|-j|abc"
  "test zero jobs|-j takes a whole number from 1 to 4096, not '0'|${test}|-j|0"
  "test negative jobs|-j takes a whole number from 1 to 4096, not '-1'|${test}|-j|-1"
  "test jobs joined|-j takes a whole number from 1 to 4096, not '2x'|${test}|-j2x"
  "test negative timeout|--timeout takes a whole number from 1 to 604800, not '-5'|${test}|--timeout|-5"
  "test repeat nonsense|--repeat takes until-fail:N, until-pass:N or after-timeout:N, not 'nonsense'|${test}|--repeat|nonsense"
  "test repeat zero times|--repeat takes a whole number from 1 to 100000, not '0'|${test}|--repeat|until-fail:0"
  "compile-alone without a build folder|BUILD_DIR is missing|${compile_alone}"
  "compile-alone zero jobs|-j takes a number above 0|${compile_alone}|${WORK_DIR}|-j|0"
  "service unknown option|--bogus|${SERVICE}|--bogus"
  "service log level out of range|--log-level|${SERVICE}|--log-level|8"
  "service log level without a value|--log-level|${SERVICE}|--log-level"
  "service console switch not a switch|maybe|${SERVICE}|--log-to-console|maybe"
  "service property file missing|${WORK_DIR}/none.json|${SERVICE}|--prop-init-file|${WORK_DIR}/none.json"
  "consumer unknown option|--bogus|${CONSUMER}|--bogus"
  "consumer negative frame count|--frames: Value -1 not in range|${CONSUMER}|--frames|-1"
  "consumer huge frame count|--frames|${CONSUMER}|--frames|99999999999999999999"
  "consumer frame count without a value|--frames|${CONSUMER}|--frames"
  "consumer feature write without a value|--set takes Name=Value, not Width|${CONSUMER}|--set|Width")
if(DEFINED EMULATOR)
  list(APPEND cases
    "emulator unknown option|unknown option --bogus|${EMULATOR}|--bogus|true"
    "emulator more cameras than it serves|41 cameras: at most 40|${EMULATOR}|--cameras|41|true"
    "emulator no command|no command given|${EMULATOR}|--cameras|2")
endif()
list(APPEND cases
  "lifecycle without a program|PROGRAM is missing|${lifecycle}"
  "lifecycle missing program|${WORK_DIR}/missing is not a program|${lifecycle}|${WORK_DIR}/missing"
  "lifecycle rounds not a number|ROUNDS is a whole number above 0, not 'abc'|${lifecycle}|${PYTHON}|abc"
  "lifecycle zero rounds|ROUNDS is a whole number above 0, not '0'|${lifecycle}|${PYTHON}|0")

# The stand-ins come first in the PATH of every case (set here, in this
# process, rather than by one more process per case).
set(path_before "$ENV{PATH}")
set(ENV{PATH} "${stubs}:${path_before}")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name reason)
  execute_process(COMMAND ${fields} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(FIND "${err}" "${reason}" at)
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines line_count)
  if(NOT result EQUAL 2 OR at EQUAL -1 OR NOT line_count EQUAL 1 OR NOT err MATCHES "^usage: ")
    message(SEND_ERROR "${name}: status ${result} (expected 2), not one usage line with '${reason}':\n${out}${err}")
  endif()
endforeach()
set(ENV{PATH} "${path_before}")

# A script that needs packages, run by a user who is not root on a machine
# without sudo: one line that says what to do, status 1 (not the shell's 127).
set(bare "${WORK_DIR}/no-sudo")
file(MAKE_DIRECTORY "${bare}")
file(WRITE "${bare}/id" "#!/bin/sh\necho 1000\n")
file(WRITE "${bare}/dpkg-query" "#!/bin/sh\nexit 1\n")
file(CHMOD "${bare}/id" "${bare}/dpkg-query" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(tool grep basename)
  find_program(tool_path ${tool} NO_CACHE REQUIRED)
  file(CREATE_LINK "${tool_path}" "${bare}/${tool}" SYMBOLIC)
  unset(tool_path)
endforeach()
find_program(bash_path bash NO_CACHE REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${bare}" "${bash_path}" -c
                        "source '${SOURCE_DIR}/scripts/lib/setup.sh' && install_missing_packages cmake libpng-dev"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "\n" lines "${err}")
list(LENGTH lines line_count)
if(NOT result EQUAL 1 OR NOT line_count EQUAL 1 OR NOT err MATCHES "missing and sudo is not installed: cmake libpng-dev; run .* as root")
  message(SEND_ERROR "packages missing without root and sudo: status ${result} (expected 1), not one line:\n${out}${err}")
endif()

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
# A folder named with a trailing slash (as "/" is) gets no doubled slash.
execute_process(COMMAND bash -c "${choose} pictures/" WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result
                OUTPUT_VARIABLE chosen OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE said)
if(NOT result EQUAL 0 OR NOT chosen STREQUAL "${WORK_DIR}/pictures/run-3" OR said MATCHES "//")
  message(SEND_ERROR "a folder with a trailing slash: status ${result}, chose '${chosen}', said '${said}'")
endif()

# A user whose compile cache cannot be made (a home that cannot be written)
# builds without it, told in one line; one whose cache can be made keeps it.
foreach(case "/proc/orv-no-cache|1" "${WORK_DIR}/cache|")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 cache_dir)
  list(LENGTH fields field_count)
  set(disabled "")
  if(field_count GREATER 1)
    list(GET fields 1 disabled)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "CCACHE_DIR=${cache_dir}" --unset=CCACHE_DISABLE
                          bash -c "source '${SOURCE_DIR}/scripts/lib/setup.sh' && use_compiler_cache /src && printf '%s' \"\${CCACHE_DISABLE:-}\" >&2"
                  RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE flag)
  string(REGEX MATCHALL "\n" lines "${said}")
  list(LENGTH lines line_count)
  if(disabled AND (NOT result EQUAL 0 OR NOT flag STREQUAL "1" OR NOT line_count EQUAL 1
                   OR NOT said MATCHES "${cache_dir} cannot be made or written by this user: building without it"))
    message(SEND_ERROR "a compile cache that cannot be made: status ${result}, CCACHE_DISABLE '${flag}', said:\n${said}")
  elseif(NOT disabled AND (NOT result EQUAL 0 OR NOT flag STREQUAL "" OR NOT said STREQUAL ""))
    message(SEND_ERROR "a compile cache that can be made: status ${result}, CCACHE_DISABLE '${flag}', said:\n${said}")
  endif()
endforeach()

# scripts/test with a selection that takes no test (a misspelled -R) fails
# before the build with its usage line, where ctest ends green having run
# nothing; a selection that takes a test builds and runs it. cmake and ctest
# are stand-ins: ctest lists a test only for "-R known".
set(selection "${WORK_DIR}/selection")
file(MAKE_DIRECTORY "${selection}")
file(WRITE "${selection}/cmake" "#!/bin/sh\necho \"cmake $*\" >>'${selection}/calls'\n")
file(WRITE "${selection}/ctest"
  "#!/bin/sh\necho \"ctest $*\" >>'${selection}/calls'\n"
  "case \" $* \" in *' -N '*'-R known '*) case \" $* \" in *' -L sanitize '*) ;; *) echo '  Test  #1: known' ;; esac ;; esac\n")
file(WRITE "${selection}/dpkg-query" "#!/bin/sh\nprintf 'install ok installed'\n")
file(CHMOD "${selection}/cmake" "${selection}/ctest" "${selection}/dpkg-query" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(case "nosuchtest|2" "known|0")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 regex)
  list(GET fields 1 expected)
  file(REMOVE "${selection}/calls")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${selection}:$ENV{PATH}" "ORV_BUILD_DIR=${selection}/build"
                          "${test}" -R ${regex}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(STRINGS "${selection}/calls" calls)
  list(FILTER calls INCLUDE REGEX "^(cmake --build|ctest --test-dir [^ ]+ --output-on-failure)")
  list(LENGTH calls runs)
  if(expected EQUAL 2 AND (NOT result EQUAL 2 OR NOT err MATCHES "^usage: .*no test matches the selection '-R ${regex}'"
                           OR NOT runs EQUAL 0))
    message(SEND_ERROR "scripts/test -R ${regex}: status ${result} (expected 2), builds and runs: ${calls}\n${out}${err}")
  elseif(expected EQUAL 0 AND (NOT result EQUAL 0 OR NOT runs EQUAL 2))
    message(SEND_ERROR "scripts/test -R ${regex}: status ${result} (expected 0), builds and runs: ${calls}\n${out}${err}")
  endif()
endforeach()

# The script's own options are taken wherever they stand: --tsan after a
# selection builds and runs the ThreadSanitizer suite with that selection.
foreach(order "--tsan|-R|known" "-R|known|--tsan")
  string(REPLACE "|" ";" arguments "${order}")
  file(REMOVE "${selection}/calls")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${selection}:$ENV{PATH}" "ORV_BUILD_DIR=${selection}/build"
                          "${test}" ${arguments}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(calls "")
  if(EXISTS "${selection}/calls")
    file(READ "${selection}/calls" calls)
  endif()
  if(NOT result EQUAL 0 OR NOT calls MATCHES "-DORV_TSAN=ON" OR NOT calls MATCHES "ctest --test-dir ${selection}/build-tsan .*-R known")
    message(SEND_ERROR "scripts/test ${arguments}: status ${result}, calls:\n${calls}\n${out}${err}")
  endif()
endforeach()

# scripts/test --stress: the tests run while the cold build beside them runs
# (without the compiler cache, in a folder of its own), and afterwards every
# process of that build is gone, with its folder. The stand-in cmake of the
# cold build stays on as a long compile would (its process id in "compiler");
# the stand-in ctest says whether it is still there while the tests "run".
set(stress "${WORK_DIR}/stress")
file(MAKE_DIRECTORY "${stress}")
file(WRITE "${stress}/cmake"
  "#!/bin/sh\necho \"cmake $*\" >>'${stress}/calls'\n"
  "case \"$*\" in *stress-build.*/build*) echo \"cold build: cache off '$CCACHE_DISABLE'\" >>'${stress}/calls'\n"
  "  echo $$ >'${stress}/compiler'; exec sleep 600 ;; esac\n")
file(WRITE "${stress}/ctest"
  "#!/bin/sh\ncase \" $* \" in *' -N '*) case \" $* \" in *' -L sanitize '*) ;; *) echo '  Test  #1: known' ;; esac ;;\n"
  "*) for i in 1 2 3 4 5 6 7 8 9 10; do [ -s '${stress}/compiler' ] && break; sleep 1; done\n"
  "   kill -0 \"$(cat '${stress}/compiler')\" 2>/dev/null && echo 'tests ran beside the cold build' >>'${stress}/calls' ;; esac\n")
file(WRITE "${stress}/dpkg-query" "#!/bin/sh\nprintf 'install ok installed'\n")
file(CHMOD "${stress}/cmake" "${stress}/ctest" "${stress}/dpkg-query" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(MAKE_DIRECTORY "${stress}/tmp")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${stress}:$ENV{PATH}" "ORV_BUILD_DIR=${stress}/build"
                        "TMPDIR=${stress}/tmp" --unset=CCACHE_DISABLE "${test}" --stress -R known
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ "${stress}/calls" calls)
set(compiler_left "")
if(EXISTS "${stress}/compiler")
  file(READ "${stress}/compiler" compiler)
  string(STRIP "${compiler}" compiler)
  # A zombie is gone too: its reaper is no part of this.
  set(state "")
  if(EXISTS "/proc/${compiler}/stat")
    file(READ "/proc/${compiler}/stat" state)
  endif()
  if(state MATCHES "^[0-9]+ \\(.*\\) [^Z]")
    set(compiler_left "${compiler}")
    execute_process(COMMAND kill -KILL ${compiler})
  endif()
endif()
file(GLOB stress_folders "${stress}/tmp/stress-build.*")
if(NOT result EQUAL 0 OR NOT calls MATCHES "cold build: cache off '1'" OR NOT calls MATCHES "tests ran beside the cold build"
   OR compiler_left OR stress_folders)
  message(SEND_ERROR "scripts/test --stress: status ${result}, process left: '${compiler_left}', "
                     "folders left: '${stress_folders}', calls:\n${calls}\n${out}${err}")
endif()
