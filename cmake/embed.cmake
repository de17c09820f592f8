# velmo_embed(<output-var> INPUT <file> SYMBOL <ns::name> [BROTLI] [FILL]
#             [DEFINES KEY=VALUE...] [TEXT_OUT <file>] [OUTPUT <file.cpp>])
# Generates a source file holding the bytes of <file> as std::span<const unsigned char> <name>.
# FILL replaces the @KEY@ placeholders of a page script with the shared names and DEFINES, and
# TEXT_OUT also writes the filled text out (see tools/embed.cpp).
function(velmo_embed out_var)
    cmake_parse_arguments(E "BROTLI;FILL" "INPUT;SYMBOL;OUTPUT;TEXT_OUT" "DEFINES" ${ARGN})
    if(NOT E_OUTPUT)
        string(REPLACE "::" "_" base "${E_SYMBOL}")
        set(E_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/embed_${base}.cpp")
    endif()
    set(flags "")
    set(outputs "${E_OUTPUT}")
    if(E_BROTLI)
        list(APPEND flags --brotli)
    endif()
    if(E_FILL)
        list(APPEND flags --fill)
    endif()
    foreach(definition IN LISTS E_DEFINES)
        list(APPEND flags --define "${definition}")
    endforeach()
    if(E_TEXT_OUT)
        list(APPEND flags --text-out "${E_TEXT_OUT}")
        list(APPEND outputs "${E_TEXT_OUT}")
    endif()
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND velmo_embed ${flags} "${E_INPUT}" "${E_OUTPUT}" "${E_SYMBOL}"
        DEPENDS velmo_embed "${E_INPUT}"
        COMMENT "Embedding ${E_INPUT}"
        VERBATIM)
    set(${out_var} "${E_OUTPUT}" PARENT_SCOPE)
endfunction()
