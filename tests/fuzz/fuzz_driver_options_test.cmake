# The fuzz driver's command line as a user types it: every mistake ends with
# the usage line, the reason and status 2 (a failure of its own work with
# status 1), never an uncaught exception; a missing work folder is made.
# Run with -DDRIVER=<a target's seed replay program> -DSEEDS=<its seeds> -DWORK_DIR=<dir>.
cmake_minimum_required(VERSION 3.25)
foreach(argument DRIVER SEEDS WORK_DIR)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "fuzz_driver_options_test: ${argument} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/a-file" "")

# Each case: name|status|text the output holds|argument|argument...
set(cases
  "help|0|usage:|--help"
  "unknown option|2|unknown option --bogus|--bogus|${SEEDS}"
  "missing input|2|no such file or folder: ${WORK_DIR}/missing|${WORK_DIR}/missing"
  "no input|2|no input file or folder given|"
  "seconds not a number|2|--seconds takes a whole number of seconds from 1 to 31536000, not 'abc'|--seconds=abc|${SEEDS}"
  "zero seconds|2|--seconds takes a whole number of seconds from 1 to 31536000, not '0'|--seconds=0|${SEEDS}"
  "negative seconds|2|not '-5'|--seconds=-5|${SEEDS}"
  "seconds beyond a year|2|not '99999999999999999999'|--seconds=99999999999999999999|${SEEDS}"
  "seconds with trailing junk|2|not '5s'|--seconds=5s|${SEEDS}"
  "seconds as a separate word|2|--seconds takes its value after '='|--seconds|5|${SEEDS}"
  "seed not a number|2|--seed takes a whole number|--seconds=1|--seed=1x|${SEEDS}"
  "work folder without a run|2|belong to a mutation run|--work-dir=${WORK_DIR}/w|${SEEDS}"
  "work folder is a file|1|cannot use --work-dir=${WORK_DIR}/a-file|--seconds=1|--work-dir=${WORK_DIR}/a-file|${SEEDS}"
  "work folder made when missing|0|no crash|--seconds=1|--work-dir=${WORK_DIR}/made/here|${SEEDS}"
  "seed replay|0|replayed|${SEEDS}")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name status text)
  execute_process(COMMAND "${DRIVER}" ${fields} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${text}" at)
  if(NOT result STREQUAL status OR at EQUAL -1)
    message(SEND_ERROR "${name}: status ${result} (expected ${status}), output without '${text}':\n${out}${err}")
  endif()
  if(status EQUAL 2)
    # One usage line, nothing else.
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines line_count)
    if(NOT line_count EQUAL 1 OR NOT err MATCHES "^usage: ")
      message(SEND_ERROR "${name}: not one usage line:\n${err}")
    endif()
  endif()
endforeach()
if(NOT IS_DIRECTORY "${WORK_DIR}/made/here")
  message(SEND_ERROR "the missing work folder was not made")
endif()
