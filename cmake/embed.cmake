# velmora_embed(<target> <symbol> <file>)
# Compiles <file> into <target> as `extern const std::string_view <symbol>` (a qualified
# name such as platform::shell::scripts::core is fine). The bytes are copied verbatim, so
# the file may hold anything, raw-string delimiters included.
set(VELMORA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(velmora_embed target symbol file)
    get_filename_component(abs ${file} ABSOLUTE)
    string(MAKE_C_IDENTIFIER ${symbol} id)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${id}.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol}
                -P ${VELMORA_EMBED_SCRIPT}
        DEPENDS ${abs} ${VELMORA_EMBED_SCRIPT}
        COMMENT "Embedding ${file}"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
endfunction()
