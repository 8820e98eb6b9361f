# Configures one small project per case with orv_add_components and checks
# that the rules pass a layered list and stop a missing folder, a link down
# the list and a cycle. Run with -DMODULE=<orv_components.cmake> -DWORK_DIR=<dir>.
include(${CMAKE_CURRENT_LIST_DIR}/case_project.cmake)
script_arguments_required(component_rules_test MODULE WORK_DIR)

set(failures 0)

# case(<name> <components> <folder spec>... EXPECT <"ok" or message part>)
# A folder spec is "folder:library[>link,link][+allowed]" with libraries
# separated by "|" inside one folder.
function(run_case name components)
  cmake_parse_arguments(ARG "" "EXPECT" "FOLDERS" ${ARGN})
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(rules LANGUAGES NONE)\n"
    "include(\"${MODULE}\")\norv_add_components(${components})\n")
  foreach(spec IN LISTS ARG_FOLDERS)
    string(REPLACE ":" ";" parts "${spec}")
    list(GET parts 0 folder)
    list(GET parts 1 libraries)
    string(REPLACE "|" ";" libraries "${libraries}")
    set(text "")
    foreach(library IN LISTS libraries)
      set(allowed "")
      if(library MATCHES "^(.*)\\+(.*)$")
        set(library "${CMAKE_MATCH_1}")
        set(allowed "${CMAKE_MATCH_2}")
      endif()
      set(links "")
      if(library MATCHES "^(.*)>(.*)$")
        set(library "${CMAKE_MATCH_1}")
        string(REPLACE "," " " links "${CMAKE_MATCH_2}")
      endif()
      string(APPEND text "add_library(${library} INTERFACE)\n")
      if(links)
        string(APPEND text "target_link_libraries(${library} INTERFACE ${links})\n")
      endif()
      if(allowed)
        string(APPEND text "set_property(TARGET ${library} PROPERTY ORV_ALLOWED_LATER_LINKS ${allowed})\n")
      endif()
    endforeach()
    file(WRITE "${dir}/${folder}/CMakeLists.txt" "${text}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${dir}" -B "${dir}/build"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REPLACE "\n" " " errors "${errors}")
  string(REGEX REPLACE " +" " " errors "${errors}")
  if(ARG_EXPECT STREQUAL "ok")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: configure failed: ${errors}")
    endif()
  else()
    string(FIND "${errors}" "${ARG_EXPECT}" found)
    if(result EQUAL 0 OR found EQUAL -1)
      message(SEND_ERROR "${name}: expected a failure with '${ARG_EXPECT}', got result ${result}: ${errors}")
    endif()
  endif()
endfunction()

run_case(layered "low;high" FOLDERS "low:base" "high:top>base" EXPECT ok)
run_case(missing_folder "low;absent" FOLDERS "low:base"
         EXPECT "Component folder 'absent' is listed but has no CMakeLists.txt")
run_case(link_down_the_list "low;high" FOLDERS "low:base>top" "high:top"
         EXPECT "base (low) links top (high), which comes after it in the component order")
run_case(cycle "low;high" FOLDERS "low:base>top" "high:top>base"
         EXPECT "base (low) links top (high)")
run_case(earlier_library_of_the_same_folder "one" FOLDERS "one:first|second>first" EXPECT ok)
run_case(later_library_of_the_same_folder "one" FOLDERS "one:first>second|second"
         EXPECT "first (one) links second (one)")
run_case(allowed_later_link "low;high" FOLDERS "low:base>top+top" "high:top" EXPECT ok)
