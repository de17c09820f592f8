# VELMO_SANITIZE: every target of the build, the web-process extension included, built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests run with the options below.
#
# The extension is loaded by WebKit's own web process, which is not instrumented. A sanitizer
# runtime cannot be loaded after a process has started, so the runtime is the shared one
# (-shared-libsan), linked into everything the build makes and preloaded into WebKit's processes
# by the window-test harness (VELMO_SANITIZER_RUNTIME in the tests' environment).
#
# Sets VELMO_TEST_ENVIRONMENT, the environment that every test of the build runs with (empty
# without VELMO_SANITIZE), velmo_test_environment(<test-list-variable>) for discovered tests, and
# velmo_sanitizer_static_runtime(<target>) for fuzz targets.
option(VELMO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (clang only)" OFF)

set(VELMO_TEST_ENVIRONMENT "")

if(VELMO_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELMO_SANITIZE needs clang: configure with CC=clang CXX=clang++")
    endif()
    # Undefined behaviour ends the run like a memory error does, instead of printing and going on.
    set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer)
    add_compile_options(${sanitize_flags})
    # The C++ library's inline functions that a build's code uses are compiled into it with the
    # checks, and a program exports them where a system library defines them too: the library's
    # calls then come into the checked copy (measured: JavaScriptCore, freeing its VM, called the
    # test program's std::_Sp_counted_base::_M_release_last_use_cold). WebKit is built without
    # run-time type information, so the vptr check took the library's own object for a wrong
    # type and ended the test. Kept to the build's own code, the copies do not answer for
    # anybody else's.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
    add_link_options(${sanitize_flags} -shared-libsan)

    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
        OUTPUT_VARIABLE VELMO_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${VELMO_SANITIZER_RUNTIME}" OR NOT EXISTS "${VELMO_SANITIZER_RUNTIME}")
        message(FATAL_ERROR "The shared AddressSanitizer runtime is missing "
                            "(${VELMO_SANITIZER_RUNTIME}); on Debian it is in libclang-rt-dev")
    endif()
    # The runtime lives outside the loader's search path; the programs and tests find it by their
    # own run path, so that they also start outside the test harness.
    get_filename_component(runtime_dir "${VELMO_SANITIZER_RUNTIME}" DIRECTORY)
    add_link_options(-Wl,-rpath,${runtime_dir})

    # Reports name files and lines only with the symbolizer, which the harness's narrow search
    # path for the program would not find by itself.
    get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" REALPATH)
    get_filename_component(compiler_dir "${compiler_dir}" DIRECTORY)
    find_program(VELMO_SYMBOLIZER NAMES llvm-symbolizer HINTS "${compiler_dir}" REQUIRED)

    set(supp ${PROJECT_SOURCE_DIR}/tests/sanitizer)
    set(VELMO_SANITIZER_OPTIONS_DIR ${PROJECT_BINARY_DIR}/sanitizer-options)
    # One place for the sanitizers' options. An error of either sanitizer aborts the process, so
    # that no exit status that a test expects (1 for a refused start-up, for example) can hide
    # it. UndefinedBehaviorSanitizer has no suppression file: its checks cannot be suppressed
    # once they do not recover, and the system libraries are not instrumented, so every report
    # is about code that this build compiled.
    #
    # Leaks are looked for in the programs this build makes, each of which finds an options
    # file named after it (see below), and not in the other programs that inherit the runtime
    # from them: WebKit's web and network processes, bubblewrap, the tools the tests stand in.
    # Inside WebKit's web-process sandbox the leak checker cannot work at all: it stops the
    # process's threads with ptrace, which the sandbox refuses (measured: "Could not attach to
    # thread (errno 1)", then a fatal error). Outside it, the web process often ends without
    # reaching its exit-time check (measured: the same run reported in some tries and was silent
    # in others), so it could only ever be a sometimes-check. Memory errors and undefined
    # behaviour are still reported from every process that has the runtime, the extension's
    # included. Leaks that LeakSanitizer reports inside the system libraries are named in
    # lsan.supp.
    #
    # Those other programs also leave the frames of a report unnamed: the symbolizer that a
    # web process starts for its report inherits the preloaded runtime and, after the web
    # process has ended, now and then hangs for good in its own exit (seen: waiting for
    # glibc's locale lock in freelocale, called by a library destructor, ~70 MB each left
    # behind). The window-test harness names the frames of the project's modules in such a
    # report itself.
    set(VELMO_TEST_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=0:symbolize=0:halt_on_error=1:abort_on_error=1:check_initialization_order=1:include_if_exists=${VELMO_SANITIZER_OPTIONS_DIR}/%b.options"
        "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1"
        "ASAN_SYMBOLIZER_PATH=${VELMO_SYMBOLIZER}"
        # GLib's slice allocator carves objects out of blocks it keeps, which would hide every
        # leaked GObject from the leak checker; with plain malloc each object is its own block.
        "G_SLICE=always-malloc"
        "VELMO_SANITIZER_RUNTIME=${VELMO_SANITIZER_RUNTIME}")
    # The leak checker's and the symbolizer's settings for the build's own programs. The
    # shell's programs unwind allocation stacks in full, because the system libraries keep no
    # frame pointers and the fast unwinder would lose the frames below them, and keep only the
    # innermost frames, so that a library named in lsan.supp is one inside which the allocation
    # was made, never one further down the call chain: every page call, for one, runs under
    # WebKit's run loop. The other programs (the unit tests) have frame pointers all through
    # and keep the fast, full-depth default.
    set(VELMO_SANITIZER_LEAK_OPTIONS "detect_leaks=1:symbolize=1")
    set(VELMO_SANITIZER_SHELL_LEAK_OPTIONS
        "detect_leaks=1:symbolize=1:fast_unwind_on_malloc=0:malloc_context_size=12")
endif()

# For a program that never shares a process with WebKit's and brings a sanitizer runtime part
# of its own, a libFuzzer target: the static runtime. With the shared one, libFuzzer's link puts
# the C++ library before the runtime, which then refuses to start ("ASan runtime does not come
# first in initial library list"); measured with a libFuzzer target of clang 14.
function(velmo_sanitizer_static_runtime target)
    if(VELMO_SANITIZE)
        target_link_options(${target} PRIVATE -static-libsan)
    endif()
endfunction()

# Gives the tests that gtest_discover_tests lists in <test_list> (its TEST_LIST) the test
# environment. Its PROPERTIES option cannot carry a list such as this environment, so the
# property is set by a script that CTest reads after the discovered tests.
function(velmo_test_environment test_list)
    if(NOT VELMO_TEST_ENVIRONMENT)
        return()
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${test_list}_environment.cmake")
    file(WRITE "${script}"
         "if(${test_list})\n"
         "  set_tests_properties(\${${test_list}}\n"
         "                       PROPERTIES ENVIRONMENT [==[${VELMO_TEST_ENVIRONMENT}]==])\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Writes the leak checker's options file for every executable of the build, once all of them
# are defined, so that a program added later (a fuzz target, a new test) is checked too.
function(velmo_write_leak_options)
    set(pending ${PROJECT_SOURCE_DIR})
    while(pending)
        list(POP_FRONT pending dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND pending ${subdirs})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "EXECUTABLE")
                continue()
            endif()
            get_target_property(name ${target} OUTPUT_NAME)
            if(NOT name)
                set(name ${target})
            endif()
            get_target_property(shell ${target} VELMO_SHELL_PROGRAM)
            if(shell)
                set(options "${VELMO_SANITIZER_SHELL_LEAK_OPTIONS}")
            else()
                set(options "${VELMO_SANITIZER_LEAK_OPTIONS}")
            endif()
            file(CONFIGURE OUTPUT ${VELMO_SANITIZER_OPTIONS_DIR}/${name}.options
                 CONTENT "${options}\n")
        endforeach()
    endwhile()
endfunction()
if(VELMO_SANITIZE)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velmo_write_leak_options)
endif()
