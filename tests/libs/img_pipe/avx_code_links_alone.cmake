# The image pipeline's code built for more than baseline x86-64 (the AVX2
# set's files avx2_*.cpp and the VEX-encoded copies of SSE kernels,
# *_vex.cpp) may define nothing weak or inline with external linkage: the
# linker keeps one definition of such a symbol for every caller, and if it
# kept the one built for AVX, a processor without AVX calling it from
# baseline code would stop at its first AVX instruction. Strong definitions
# are only the sets' kernels, reached after the processor check. (Builds
# without optimisation, such as the sanitizer build at -O0, leave inline
# helpers out of line; this runs on the optimised test build.)
# Run as: cmake -DNM=<nm> -DARCHIVE=<libimg_pipe.a> -P avx_code_links_alone.cmake
execute_process(COMMAND ${NM} -A -C --defined-only ${ARCHIVE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(members "")
foreach(line IN LISTS lines)
  # "archive:member:address type name"
  if(NOT line MATCHES "[:/](avx2_[a-z0-9_]+|[a-z0-9_]+_vex)\\.cpp\\.o:[0-9a-f]+ ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(member "${CMAKE_MATCH_1}")
  list(APPEND members "${member}")
  set(type "${CMAKE_MATCH_2}")
  set(name "${CMAKE_MATCH_3}")
  if(name STREQUAL "DW.ref.__gxx_personality_v0")
    continue()
  endif()
  if(type MATCHES "^[VWuvwi]$")
    message(FATAL_ERROR "code built for AVX defines a symbol other callers could link to: ${line}")
  endif()
  if(member MATCHES "_vex$" AND type STREQUAL "T" AND NOT name MATCHES "^img_pipe::kernels_sse_vex::")
    message(FATAL_ERROR "a VEX-encoded copy defines more than its kernels: ${line}")
  endif()
endforeach()
list(REMOVE_DUPLICATES members)
list(FILTER members INCLUDE REGEX "_vex$")
if(NOT members)
  message(FATAL_ERROR "no VEX-encoded copy found in ${ARCHIVE}")
endif()
