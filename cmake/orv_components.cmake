# The layout folders joined to the build, and the rule that keeps their
# libraries layered.

# orv_add_components(<folder>...)
# Adds each folder in the order given, which is the order of their
# dependencies: a library may link libraries of folders earlier in the list and
# libraries defined before it in its own folder, nothing else of ours. Configure
# stops at a listed folder that does not exist and at a link that breaks the
# order (any cycle breaks it). A library that has to link a later one for a
# while names it in its ORV_ALLOWED_LATER_LINKS property.
function(orv_add_components)
  set(rank 0)
  set(ranked_targets)
  foreach(component IN LISTS ARGN)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${component}/CMakeLists.txt")
      message(FATAL_ERROR "Component folder '${component}' is listed but has no CMakeLists.txt")
    endif()
    add_subdirectory(${component})
    get_property(targets DIRECTORY ${component} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      math(EXPR rank "${rank} + 1")
      set_property(TARGET ${target} PROPERTY ORV_COMPONENT_RANK ${rank})
      set_property(TARGET ${target} PROPERTY ORV_COMPONENT "${component}")
      list(APPEND ranked_targets ${target})
    endforeach()
  endforeach()

  foreach(target IN LISTS ranked_targets)
    get_target_property(rank ${target} ORV_COMPONENT_RANK)
    get_target_property(component ${target} ORV_COMPONENT)
    get_target_property(allowed ${target} ORV_ALLOWED_LATER_LINKS)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET "${link}")
        continue()
      endif()
      get_target_property(link_rank ${link} ORV_COMPONENT_RANK)
      if(NOT link_rank OR link_rank LESS rank)
        continue()
      endif()
      if(allowed AND "${link}" IN_LIST allowed)
        continue()
      endif()
      get_target_property(link_component ${link} ORV_COMPONENT)
      message(FATAL_ERROR "${target} (${component}) links ${link} (${link_component}), which comes after it in "
                          "the component order: the order is wrong or the libraries depend on each other")
    endforeach()
  endforeach()
endfunction()
