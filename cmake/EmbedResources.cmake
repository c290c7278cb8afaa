# Embeds resource files into the binary so that what runs (for example the
# migration SQL) can never be changed by a file next to the executable.
function(morvane_embed_resources)
  cmake_parse_arguments(ARG "" "OUTPUT" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} "-DFILES=${ARG_FILES}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GenerateEmbeddedResources.cmake
    DEPENDS ${ARG_FILES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GenerateEmbeddedResources.cmake
    COMMENT "Embedding resources"
    VERBATIM)
endfunction()
