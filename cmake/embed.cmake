# velmo_embed(<target> INPUT <file> SYMBOL <ns::name> HEADER <embedded/name.h> [BROTLI] [FILL]
#             [DEFINES KEY=VALUE...] [TEXT_OUT <file>])
# Adds the static library <target>, which holds the bytes of <file> as
# std::span<const unsigned char> <name>, and the header that declares it (tools/embed.cpp writes
# both). Whatever links <target> includes the header as "<embedded/name.h>"; nothing declares
# the symbol by hand. FILL replaces the @KEY@ placeholders of a page script with the shared names
# and DEFINES, and TEXT_OUT also writes the filled text out.
function(velmo_embed target)
    cmake_parse_arguments(E "BROTLI;FILL" "INPUT;SYMBOL;HEADER;TEXT_OUT" "DEFINES" ${ARGN})
    if(NOT E_INPUT OR NOT E_SYMBOL OR NOT E_HEADER)
        message(FATAL_ERROR "velmo_embed(${target}) needs INPUT, SYMBOL and HEADER")
    endif()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-embedded")
    set(source "${dir}/${target}.cpp")
    set(header "${dir}/${E_HEADER}")
    set(flags "")
    set(outputs "${source}" "${header}")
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
    get_filename_component(header_dir "${header}" DIRECTORY)
    # In a cross build the tool is built for the other processor too and runs in its emulator
    # (which this version of CMake does not add by itself to a custom command).
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory "${header_dir}"
        COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmo_embed>
                ${flags} "${E_INPUT}" "${source}" "${header}" "${E_SYMBOL}"
        DEPENDS velmo_embed "${E_INPUT}"
        COMMENT "Embedding ${E_INPUT}"
        VERBATIM)
    add_library(${target} STATIC "${source}" "${header}")
    target_include_directories(${target} PUBLIC "${dir}")
    target_link_libraries(${target} PRIVATE velmo_warnings)
    # The bytes are the program's own; a module that links them exports nothing of them.
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endfunction()
