#!/usr/bin/env bash
# Sets up a Debian 12 machine for the Velmo voting shell, builds it, and runs, tests or packages it.
#
#   scripts/dev.sh run      install what is missing, build the program alone, start it: the demo
#                           build when no real panel host is set, otherwise the product for
#                           VELMO_PANEL_HOST (and VELMO_SERVICE_DOMAIN)
#   scripts/dev.sh test     install what is missing, build, build the package, run every test;
#                           then build again with clang's address and undefined-behaviour
#                           sanitizers (build-asan) and run every test there too, and give
#                           each fuzz target a short run (build-fuzz)
#   scripts/dev.sh package  install what is missing, build the .deb, print its path last
#                           (--arch arm64: cross-built for arm64 against Debian's arm64 packages)
#   scripts/dev.sh cross arm64
#                           build the GTK-free libraries, their unit tests and the fuzz targets
#                           for arm64 and run them under qemu-user, the totals last; the test
#                           command runs it as its last lane
#   scripts/dev.sh bench    Release build of its own, then the performance table (--write also
#                           stores it in bench/RESULTS.md, --quick takes fewer runs); the
#                           decoder's NEON path counted in instructions under qemu-user
#
# VELMO_JOBS sets the number of parallel build jobs (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VELMO_JOBS:-$(nproc)}

build_packages=(cmake g++ make pkg-config python3 libgtk-3-dev libwebkit2gtk-4.1-dev libsimdjson-dev
                libbrotli-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev libspeechd-dev)
# What the program uses while it runs: xdg-open hands a downloaded .deb to the system, and the
# speech server speaks (without it the panel keeps its own speech; the speech tests run private
# ones).
run_packages=(xdg-utils speech-dispatcher)
# The package: dpkg-buildflags and dpkg-shlibdeps, and file, with which CPack finds the binaries
# that it hands to dpkg-shlibdeps.
package_packages=(dpkg-dev file)
# The real-window tests: a private X display with a window manager, X tools to look at the
# window, openssl for the test certificates, and the tools that give each test its own network.
# The installed files are checked with desktop-file-validate, appstreamcli and groff, the package
# with lintian, and it needs its dependency xdg-utils on the machine to be installed there. The
# accessibility test reads the window through AT-SPI (python3-gi) on a session bus of its own.
# weston, headless, is the Wayland compositor that the window's Wayland identity is checked
# against.
test_packages=(xvfb openbox wmctrl x11-utils xdotool imagemagick openssl iproute2
               util-linux ca-certificates desktop-file-utils appstream groff-base xdg-utils
               dbus at-spi2-core python3-gi gir1.2-atspi-2.0 lintian weston)
# The sanitizer lane: clang, its sanitizer runtimes, and the symbolizer that names the frames
# of a report.
sanitize_packages=(clang libclang-rt-dev llvm)
# The sanitizer lane's build settings.
sanitize_options=(-DVELMO_SANITIZE=ON -DVELMO_BUILD_BENCH=OFF)
# The arm64 builds: Debian's cross compilers, and qemu-user, which runs what they make (the
# build-time tools and the tests included).
cross_packages=(cmake make pkg-config crossbuild-essential-arm64 qemu-user)
# Debian's arm64 packages, installed through multiarch beside the amd64 ones: what the GTK-free
# libraries and their unit tests link, and what the whole program links.
cross_test_libs=(libicu-dev libbrotli-dev libgtest-dev libgmock-dev libsimdjson14 libspeechd-dev)
# clang's sanitizer runtimes and libFuzzer for arm64, for the fuzz targets.
cross_fuzz_libs=(libclang-rt-14-dev)
cross_package_libs=(libicu-dev libbrotli-dev libsimdjson14 libgtk-3-dev libglib2.0-dev
                    libjavascriptcoregtk-4.1-dev libwebkit2gtk-4.1-0 libsoup-3.0-0
                    libnghttp2-dev libpsl-dev libsqlite3-dev zlib1g-dev libspeechd-dev)
# The arm64 development packages that cannot be installed beside their amd64 twins:
# libsimdjson-dev and libsysprof-4-dev are not marked for multiarch, and libsoup-3.0-dev and
# libwebkit2gtk-4.1-dev pull in gobject-introspection, which wants the arm64 Python. They hold
# only headers, build files and links to the libraries above, and are unpacked into a folder of
# the build's own instead (cmake/toolchain-aarch64-linux-gnu.cmake).
cross_test_unpacked=(libsimdjson-dev)
cross_package_unpacked=(libsimdjson-dev libsoup-3.0-dev libsysprof-4-dev libwebkit2gtk-4.1-dev)
# Unit tests that check what qemu-user cannot give: it starts a child without the shared memory
# through which glibc's posix_spawn reports a failed exec, so a start that fails looks like one
# that succeeded, and the child inherits the signals that qemu itself keeps blocked.
qemu_unsupported_tests=(ProcessStart.FailuresAreErrorNumbersAndStartNothing
                        ProcessStart.TheChildHasNoBlockedAndNoIgnoredSignals
                        HandOff.AFailedStartReportsTheSystemErrorAndKeepsTheShell)

# Installs the packages among "$@" that are not on the machine yet. Before it asks for root it
# says which packages it wants and what for; when sudo or apt-get fails it says so, with a line
# that installs them when copied. A package that dpkg is still configuring (an apt that runs
# meanwhile, or triggers that wait) is on the machine, and counts as present.
install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null \
            | grep -Eq ' (installed|half-configured|triggers-awaited|triggers-pending)$' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local -A needed_for=(
        [build_packages]="to build the program"
        [run_packages]="programs that the program starts while it runs"
        [package_packages]="to make the .deb"
        [test_packages]="for the tests"
        [sanitize_packages]="for the sanitizer build"
        [cross_packages]="to build for arm64 and run it under qemu-user"
    )
    echo "$0: these packages are missing: ${missing[*]}" >&2
    local list package
    local -A told=()
    for list in build_packages run_packages package_packages test_packages sanitize_packages \
        cross_packages; do
        local -n names=$list
        local here=()
        for package in "${missing[@]}"; do
            if [ -z "${told[$package]:-}" ] && [[ " ${names[*]} " == *" $package "* ]]; then
                here+=("$package")
                told[$package]=1
            fi
        done
        [ ${#here[@]} -gt 0 ] && echo "    ${needed_for[$list]}: ${here[*]}" >&2
        unset -n names
    done
    local rest=()
    for package in "${missing[@]}"; do
        [ -z "${told[$package]:-}" ] && rest+=("$package")
    done
    [ ${#rest[@]} -gt 0 ] && echo "    for this command: ${rest[*]}" >&2
    local install="apt-get update && apt-get install ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Install them as root, then run this command again:" >&2
            echo "    su -c '$install'" >&2
            exit 1
        fi
        sudo=(sudo)
        echo "Installing them with apt-get through sudo, which may ask for your password." >&2
    else
        echo "Installing them with apt-get." >&2
    fi
    if ! "${sudo[@]}" apt-get update \
        || ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    then
        echo "$0: ${sudo[*]:+${sudo[*]} }apt-get failed, so the packages are still missing." >&2
        echo "Install them, then run this command again:" >&2
        if [ ${#sudo[@]} -gt 0 ]; then
            echo "    sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
        else
            echo "    $install" >&2
        fi
        exit 1
    fi
}

# A panel host is real unless it is unset, empty or under the placeholder domain.
real_panel_host() {
    local host=${VELMO_PANEL_HOST:-}
    [ -n "$host" ] && [ "$host" != "${host%.example}" ] && return 1
    [ -n "$host" ]
}

# The build settings for a product build: the panel host and service domain from the
# environment when a real host is set, otherwise the placeholders. Without VELMO_SERVICE_DOMAIN
# the service domain is the panel host without its first label (panel.example.org: example.org).
product_settings() {
    if real_panel_host; then
        local domain=${VELMO_SERVICE_DOMAIN:-${VELMO_PANEL_HOST#*.}}
        echo "-DVELMO_PANEL_HOST=$VELMO_PANEL_HOST" "-DVELMO_SERVICE_DOMAIN=$domain"
    else
        echo "-UVELMO_PANEL_HOST" "-UVELMO_SERVICE_DOMAIN"
    fi
}

# The test build: the product, its test builds, the tests and the benchmarks.
configure_and_build() {
    local build=$root/build
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$build/install"
    cmake --build "$build" -j "$jobs"
}

# The .deb: a build of its own for /usr, in Release with Debian's hardening flags, all of them
# (bindnow too, which Debian leaves out by default), without tests and benchmarks. CMake reads no
# CPPFLAGS, so the preprocessor's flags join the compilers'. Prints the package's path last.
build_package() {
    local build=$root/build-package
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    local cppflags
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    # shellcheck disable=SC2046
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF -DVELMO_DEMO=OFF -UVELMO_PANEL_URL \
        $(product_settings) \
        -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    cmake --build "$build" -j "$jobs"
    local out
    out=$(cd "$build" && cpack -G DEB)
    echo "$out"
    local deb
    deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$out")
    [ -n "$deb" ] && [ -f "$deb" ] || { echo "$0: cpack made no .deb" >&2; exit 1; }
    echo "$deb"
}

# The sanitizer lane's build: everything that the test build has but the benchmarks, built by
# clang with the sanitizers.
configure_and_build_sanitized() {
    local build=$root/build-asan
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$build/install" "${sanitize_options[@]}"
    cmake --build "$build" -j "$jobs"
}

# The fuzz lane's build: only the libFuzzer targets and what they link, by clang, in a build of
# their own (libFuzzer wants the static sanitizer runtime, and its coverage would slow every test
# of the sanitizer lane).
configure_and_build_fuzzers() {
    local build=$root/build-fuzz
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMO_BUILD_FUZZ=ON -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs" --target velmo_fuzz
}

# Lets dpkg and apt install arm64 packages beside the amd64 ones; nothing when they already do.
enable_arm64() {
    dpkg --print-foreign-architectures | grep -qx arm64 && return 0
    if [ "$(id -u)" -eq 0 ]; then
        dpkg --add-architecture arm64
    elif command -v sudo >/dev/null; then
        sudo dpkg --add-architecture arm64
    else
        echo "$0: the arm64 builds need Debian's arm64 packages; as root, run" >&2
        echo "    dpkg --add-architecture arm64" >&2
        echo "and then this command again" >&2
        exit 1
    fi
}

# The arm64 packages <package>... through multiarch. Every one of them is missing right after
# the architecture is added, so the install that follows reads the arm64 package lists first.
install_arm64() {
    enable_arm64
    install_missing "${@/%/:arm64}"
}

# Unpacks Debian's arm64 packages <package>... into <folder>, for those that multiarch cannot
# install. Their pkg-config files are pointed at the folder, and their links to libraries at the
# arm64 libraries that multiarch installed. A folder unpacked from the same versions stays.
arm64_unpack() {
    local dir=$1
    shift
    local lib=usr/lib/aarch64-linux-gnu versions package
    versions=$(for package in "$@"; do
        echo "$package=$(apt-cache show --no-all-versions "$package:arm64" |
            sed -n 's/^Version: //p')"
    done)
    if [ -f "$dir/.versions" ] && [ "$(cat "$dir/.versions")" = "$versions" ]; then
        return 0
    fi
    rm -rf "$dir" "$dir.debs"
    mkdir -p "$dir" "$dir.debs"
    (cd "$dir.debs" && apt-get download -q "${@/%/:arm64}")
    local deb
    for deb in "$dir.debs"/*.deb; do
        dpkg-deb -x "$deb" "$dir"
    done
    sed -i -e "s|^prefix=/usr\$|prefix=$dir/usr|" -e "s|^libdir=/usr/|libdir=$dir/usr/|" \
        -e "s|^includedir=/usr/|includedir=$dir/usr/|" "$dir/$lib"/pkgconfig/*.pc
    # libfoo.so leads to libfoo.so.N, which leads on to the library in /usr/lib.
    local link name target
    for link in "$dir/$lib"/lib*.so; do
        [ -L "$link" ] || continue
        name=$(basename "$link")
        for target in "/$lib/$name".*; do
            ln -sfn "$target" "$dir/$lib/"
        done
        [ -e "$link" ] || { echo "$0: $name leads to no arm64 library" >&2; exit 1; }
    done
    echo "$versions" >"$dir/.versions"
}

# The number of tests that passed and that failed in a ctest log, as "<passed> <failed>".
ctest_totals() {
    sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$1" |
        { read -r failed total && echo "$((total - failed)) $failed"; } || echo "0 1"
}

# The arm64 lane: the GTK-free libraries and their unit tests built for arm64 by Debian's cross
# GCC, and the fuzz targets built by clang for arm64 with their sanitizers, each run under
# qemu-user; the totals of both are printed last.
cross_arm64_tests() {
    local build=$root/build-cross-arm64 fuzz=$root/build-cross-arm64-fuzz
    install_missing "${cross_packages[@]}" "${sanitize_packages[@]}"
    install_arm64 "${cross_test_libs[@]}" "${cross_fuzz_libs[@]}"
    arm64_unpack "$build/arm64-dev" "${cross_test_unpacked[@]}"
    local toolchain=$root/cmake/toolchain-aarch64-linux-gnu.cmake
    cmake -S "$root" -B "$build" --toolchain "$toolchain" \
        -DVELMO_CROSS_DEV_DIR="$build/arm64-dev" -DVELMO_BUILD_SHELL=OFF \
        -DVELMO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" -j "$jobs"
    cmake -S "$root" -B "$fuzz" --toolchain "$toolchain" -DVELMO_CROSS_COMPILER=clang \
        -DVELMO_CROSS_DEV_DIR="$build/arm64-dev" -DVELMO_BUILD_SHELL=OFF \
        -DVELMO_BUILD_FUZZ=ON -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$fuzz" -j "$jobs" --target velmo_fuzz
    local skipped status=0
    skipped="^($(IFS='|'; echo "${qemu_unsupported_tests[*]}"))\$"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$skipped" \
        | tee "$build/ctest.log" || status=$?
    # The leak checker stops the program's threads the way a debugger does, which qemu-user
    # cannot emulate; leaks are looked for in the fuzz run on this machine's own processor.
    ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$fuzz" --output-on-failure -L fuzz -j "$jobs" \
        | tee "$fuzz/ctest.log" || status=$?
    local passed failed fuzz_passed fuzz_failed
    read -r passed failed < <(ctest_totals "$build/ctest.log")
    read -r fuzz_passed fuzz_failed < <(ctest_totals "$fuzz/ctest.log")
    echo "arm64: $((passed + fuzz_passed)) passed, $((failed + fuzz_failed)) failed," \
         "${#qemu_unsupported_tests[@]} skipped"
    return "$status"
}

# The decoder's instruction counter built for arm64 in Release, for the table's row 4, which
# runs it under qemu-user.
build_bench_arm64() {
    local build=$root/build-bench-arm64
    install_missing "${cross_packages[@]}"
    install_arm64 "${cross_test_libs[@]}"
    arm64_unpack "$build/arm64-dev" "${cross_test_unpacked[@]}"
    cmake -S "$root" -B "$build" --toolchain "$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
        -DVELMO_CROSS_DEV_DIR="$build/arm64-dev" -DVELMO_BUILD_SHELL=OFF \
        -DVELMO_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j "$jobs" --target velmo_base64_count
}

# The arm64 .deb: the whole program cross-built in Release with Debian's hardening flags for
# arm64, against Debian's arm64 packages, and its library dependencies read by dpkg-shlibdeps
# from the arm64 libraries. Prints the package's path last.
build_package_arm64() {
    local build=$root/build-package-arm64
    install_missing "${cross_packages[@]}" "${package_packages[@]}"
    install_arm64 "${cross_package_libs[@]}"
    arm64_unpack "$build/arm64-dev" "${cross_package_unpacked[@]}"
    # dpkg-buildflags and dpkg-shlibdeps (which CPack runs) read the processor from here.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=arm64
    local cppflags
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    # shellcheck disable=SC2046
    cmake -S "$root" -B "$build" --toolchain "$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
        -DVELMO_CROSS_DEV_DIR="$build/arm64-dev" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF \
        -DVELMO_DEMO=OFF -UVELMO_PANEL_URL $(product_settings) \
        -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    cmake --build "$build" -j "$jobs"
    local out deb
    out=$(cd "$build" && cpack -G DEB)
    echo "$out"
    deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$out")
    [ -n "$deb" ] && [ -f "$deb" ] || { echo "$0: cpack made no .deb" >&2; exit 1; }
    echo "$deb"
}

case "${1:-}" in
run)
    install_missing "${build_packages[@]}" "${run_packages[@]}"
    # Only the program is built, in a build directory of its own: the demo build, whose window
    # shows the demo panel, or the product for the real panel host that is set.
    build=$root/build-run
    if real_panel_host; then
        # shellcheck disable=SC2046
        settings=(-DVELMO_DEMO=OFF $(product_settings))
    else
        settings=(-DVELMO_DEMO=ON -UVELMO_PANEL_HOST -UVELMO_SERVICE_DOMAIN)
    fi
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_TESTS=OFF \
        -DVELMO_BUILD_BENCH=OFF -UVELMO_PANEL_URL "${settings[@]}"
    cmake --build "$build" -j "$jobs" --target velmo-voting
    exec "$build/bin/velmo-voting"
    ;;
test)
    install_missing "${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" \
        "${sanitize_packages[@]}"
    configure_and_build
    # The package test installs the package that `package` makes; it is built here, before the
    # tests run side by side, so that its build does not compete with them. It is always the
    # product for the placeholder host, which the test's private network serves.
    deb=$(VELMO_PANEL_HOST='' VELMO_SERVICE_DOMAIN='' build_package | tee /dev/stderr | tail -n 1)
    # Each real-window test makes its own display and network, so they can run side by side.
    VELMO_DEB=$deb ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
    # The same tests again, every one of them, in a build where memory errors, leaks and
    # undefined behaviour in the project's code end the test that meets them.
    configure_and_build_sanitized
    VELMO_DEB=$deb ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
    # Each fuzz target for a few seconds from its seed corpus.
    configure_and_build_fuzzers
    ctest --test-dir "$root/build-fuzz" --output-on-failure -L fuzz -j "$jobs"
    # The unit tests again, built for arm64 and run under qemu-user.
    cross_arm64_tests
    ;;
package)
    if [ "${2:-}" = --arch ] && [ "${3:-}" = arm64 ]; then
        build_package_arm64
    elif [ -z "${2:-}" ]; then
        install_missing "${build_packages[@]}" "${package_packages[@]}"
        build_package
    else
        echo "usage: $0 package [--arch arm64]" >&2
        exit 2
    fi
    ;;
cross)
    [ "${2:-}" = arm64 ] || { echo "usage: $0 cross arm64" >&2; exit 2; }
    cross_arm64_tests
    ;;
bench)
    # A Release build of its own with the tests off, so that the table measures what ships and
    # leaves the test build alone; the local page is the placeholder page, which the start-up
    # row loads in every contender. The real-window rows need what the real-window tests need;
    # valgrind counts the URL row's instructions; the decoder and URL rows also compare with the
    # other base64 decoders and URL parsers of the archive.
    install_missing "${build_packages[@]}" "${test_packages[@]}" valgrind libb64-dev nettle-dev \
        libssl-dev libboost-url1.81-dev liburiparser-dev chromium epiphany-browser
    shift
    cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_TESTS=OFF \
        -DVELMO_DEMO=OFF
    cmake --build "$root/build-bench" -j "$jobs"
    build_bench_arm64
    exec python3 "$root/bench/table.py" --build "$root/build-bench" \
        --arm64-build "$root/build-bench-arm64" "$@"
    ;;
*)
    echo "usage: $0 run|test|package [--arch arm64]|cross arm64|bench" >&2
    exit 2
    ;;
esac
