# velmo_add_shell_executable(<target> PANEL_URL <value> SERVICE_DOMAIN <domain>
#                            PANEL_HOST <host> [UPDATE_PUBLIC_KEY <key>]
#                            [MAIN_SOURCE <file>] [DEMO] [LAUNCHER])
# One build of the program with its own build settings, started through the one start-up
# routine (src/main/launch.h). The product is one such build; tests and benchmarks build more
# with their own settings from the same code, so that no test switch reaches the product.
# Every build lands in the build tree's bin directory, where it finds the page API extension at
# the same relative place as an installed program does. The bridge script as this build embeds
# it is also written to <target>-generated/. A build's local page is the placeholder page, or with
# DEMO the demo panel; both are embedded under the same name and header, and the build hands the
# one it links to start-up, so start-up is the same for both. UPDATE_PUBLIC_KEY is the minisign
# key that the build demands installers be signed by; without it they are not checked, so that
# a test build carries a key only when its test asks for one.
# With LAUNCHER, <target> in the bin directory is the small launcher (src/main/launcher.cpp),
# which hands a start over to a running copy before anything of GTK or WebKit is loaded, and
# otherwise executes the program, <target>_shell, named <target> in lib…exec/velmo-voting/ (the
# same relative place as in an install prefix).
function(velmo_add_shell_executable target)
    cmake_parse_arguments(V "DEMO;LAUNCHER"
                          "PANEL_URL;SERVICE_DOMAIN;PANEL_HOST;UPDATE_PUBLIC_KEY;MAIN_SOURCE" ""
                          ${ARGN})
    if(NOT V_MAIN_SOURCE)
        set(V_MAIN_SOURCE ${PROJECT_SOURCE_DIR}/src/main/main.cpp)
    endif()
    # An empty PANEL_URL is a defined, empty setting and must stay empty.
    if(NOT DEFINED V_PANEL_URL)
        set(V_PANEL_URL "")
    endif()
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}-generated)
    set(VELMO_PANEL_URL_VALUE "${V_PANEL_URL}")
    set(VELMO_SERVICE_DOMAIN "${V_SERVICE_DOMAIN}")
    set(VELMO_PANEL_HOST "${V_PANEL_HOST}")
    set(VELMO_UPDATE_PUBLIC_KEY_VALUE "${V_UPDATE_PUBLIC_KEY}")
    set(program ${target})
    set(program_dir ${VELMO_BUILD_BINDIR})
    if(V_LAUNCHER)
        set(program ${target}_shell)
        set(program_dir ${VELMO_BUILD_SHELL_DIR})
        # The extension's place as seen from the program's own folder.
        file(RELATIVE_PATH VELMO_PAGE_API_RELATIVE_DIR "${VELMO_INSTALL_FULL_SHELL_DIR}"
             "${CMAKE_INSTALL_FULL_LIBDIR}/velmo-voting")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/src/main/build_settings.h.in
                   ${gen}/velmo/build_settings.h @ONLY)
    velmo_embed(${target}_bridge INPUT ${PROJECT_SOURCE_DIR}/src/bridge/desktop-bridge.js
                SYMBOL velmo::bridge::kDesktopBridgeScript HEADER embedded/desktop_bridge.h FILL
                DEFINES "VELMO_SERVICE_DOMAIN=${V_SERVICE_DOMAIN}"
                TEXT_OUT ${gen}/desktop-bridge.js)
    add_executable(${program} ${V_MAIN_SOURCE})
    target_include_directories(${program} PRIVATE ${gen})
    if(V_DEMO)
        set(local_page velmo_demo_assets)
    else()
        set(local_page velmo_assets)
    endif()
    target_link_libraries(${program}
        PRIVATE velmo_launch velmo_startup ${target}_bridge ${local_page} velmo_warnings)
    # VELMO_SHELL_PROGRAM: a program on GTK and WebKit, for the sanitizer build's leak options.
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${program_dir}
                                                OUTPUT_NAME ${target} VELMO_SHELL_PROGRAM ON)
    if(V_LAUNCHER)
        # The program's path relative to the launcher's folder, and the build's signing key.
        file(RELATIVE_PATH VELMO_SHELL_RELATIVE_PATH "${CMAKE_INSTALL_FULL_BINDIR}"
             "${VELMO_INSTALL_FULL_SHELL_DIR}/${target}")
        configure_file(${PROJECT_SOURCE_DIR}/src/main/launcher_settings.h.in
                       ${gen}/velmo/launcher_settings.h @ONLY)
        add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main/launcher.cpp)
        target_include_directories(${target} PRIVATE ${gen})
        target_link_libraries(${target} PRIVATE velmo_launcher velmo_warnings)
        # The launcher becomes the program when it executes it, and so shares its leak options
        # (the sanitizer build names them after the executable's file name, which both have).
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMO_BUILD_BINDIR}
                                                   VELMO_SHELL_PROGRAM ON)
        add_dependencies(${target} ${program})
    endif()
endfunction()
