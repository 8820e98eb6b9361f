# What the checks of the build's own rules share: the script arguments every
# check needs, and configuring its small project afresh for one case.

# script_arguments_required(<check name> <variable>...)
function(script_arguments_required check)
  foreach(argument IN LISTS ARGN)
    if(NOT DEFINED ${argument})
      message(FATAL_ERROR "${check}: ${argument} is not set")
    endif()
  endforeach()
endfunction()

# configure_case(<name> <build-var> <errors-var> [<cmake args>...])
# Configures the project in ${dir} with -DMODULE=${MODULE} into a new
# ${WORK_DIR}/build-<name>, and gives back that folder and what the configure
# wrote to standard error (and in <errors-var>_output, to standard output). A configure that fails is an error of the case and
# gives back an empty folder.
function(configure_case name build_var errors_var)
  set(build "${WORK_DIR}/build-${name}")
  file(REMOVE_RECURSE "${build}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${dir}" -B "${build}" -DMODULE=${MODULE} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "${name}: configure failed: ${errors}")
    set(build "")
  endif()
  set(${build_var} "${build}" PARENT_SCOPE)
  set(${errors_var} "${errors}" PARENT_SCOPE)
  set(${errors_var}_output "${output}" PARENT_SCOPE)
endfunction()
