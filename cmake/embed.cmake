# velmo_embed(<output-var> INPUT <file> SYMBOL <ns::name> [BROTLI])
# Generates a source file holding the bytes of <file> as std::span<const unsigned char> <name>.
function(velmo_embed out_var)
    cmake_parse_arguments(E "BROTLI" "INPUT;SYMBOL;OUTPUT" "" ${ARGN})
    if(NOT E_OUTPUT)
        string(REPLACE "::" "_" base "${E_SYMBOL}")
        set(E_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/embed_${base}.cpp")
    endif()
    set(flag "")
    if(E_BROTLI)
        set(flag "--brotli")
    endif()
    add_custom_command(
        OUTPUT "${E_OUTPUT}"
        COMMAND velmo_embed ${flag} "${E_INPUT}" "${E_OUTPUT}" "${E_SYMBOL}"
        DEPENDS velmo_embed "${E_INPUT}"
        COMMENT "Embedding ${E_INPUT}"
        VERBATIM)
    set(${out_var} "${E_OUTPUT}" PARENT_SCOPE)
endfunction()
