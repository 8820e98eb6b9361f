# Script mode: turns a text file into a C++ source that returns the text as a
# std::string_view, so that data files ship inside the program.
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DHEADER=<include> -DNAMESPACE=<ns>
#         -DFUNCTION=<name> -P orv_embed_text.cmake
foreach(argument INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "orv_embed_text: ${argument} is not set")
  endif()
endforeach()

# The text's constant is named after the function, so that generated sources
# compiled in one batch (ORV_UNITY_BUILD) do not clash.
file(READ "${INPUT}" text)
set(delimiter "orv_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "orv_embed_text: ${INPUT} contains the raw-string delimiter")
endif()
get_filename_component(input_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${input_name} at build time; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "namespace {\n"
  "constexpr char ${FUNCTION}_text[] = R\"${delimiter}(${text})${delimiter}\";\n"
  "} // namespace\n\n"
  "std::string_view ${FUNCTION}()\n{\n"
  "    return {${FUNCTION}_text, sizeof(${FUNCTION}_text) - 1};\n}\n\n"
  "} // namespace ${NAMESPACE}\n")
# Rewrite only on change, so an unchanged text recompiles nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
