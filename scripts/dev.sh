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
#   scripts/dev.sh package  install what is missing, build the .deb, print its path last (alone
#                           on the standard output; the build's messages go to the error output)
#                           (--arch arm64: cross-built for arm64 against Debian's arm64 packages)
#   scripts/dev.sh cross arm64
#                           build the GTK-free libraries, their unit tests and the fuzz targets
#                           for arm64 and run them under qemu-user, the totals last; the test
#                           command runs it as its last lane
#   scripts/dev.sh bench    Release build of its own, then the performance table (--write also
#                           stores it in bench/RESULTS.md, --quick takes fewer runs); the
#                           decoder's NEON path counted in instructions under qemu-user
#
# Every build is a preset of CMakePresets.json (`cmake --workflow --list-presets` lists the
# lanes): this script installs the packages that a command needs and runs its presets, the
# totals of each test run read from ctest's JUnit report. VELMO_JOBS sets the number of parallel
# build and test jobs (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VELMO_JOBS:-$(nproc)}

build_packages=(cmake g++ make pkg-config python3 libgtk-3-dev libwebkit2gtk-4.1-dev libsimdjson-dev
                libbrotli-dev libicu-dev libspeechd-dev libsodium-dev)
# What only the tests and the benchmarks link; the program's own builds (run, package) leave them
# out, and so does CMake when the tests and benchmarks are off.
test_build_packages=(libgtest-dev libgmock-dev libbenchmark-dev)
bench_build_packages=(libbenchmark-dev)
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
# accessibility tests read the window through AT-SPI (python3-gi) on a session bus of their own,
# and hear it through Orca. weston, headless, is the Wayland compositor that the window's Wayland
# identity is checked against. minisign signs the test updates; the harness reads processes with
# python3-psutil.
test_packages=(xvfb openbox wmctrl x11-utils xdotool imagemagick openssl iproute2
               util-linux ca-certificates desktop-file-utils appstream groff-base xdg-utils
               dbus at-spi2-core python3-gi gir1.2-atspi-2.0 lintian weston orca minisign
               python3-psutil)
# The sanitizer lane: clang, its sanitizer runtimes, and the symbolizer that names the frames
# of a report.
sanitize_packages=(clang libclang-rt-dev llvm)
# The arm64 builds: Debian's cross compilers, and qemu-user, which runs what they make (the
# build-time tools and the tests included).
cross_packages=(cmake make pkg-config crossbuild-essential-arm64 qemu-user)
# Debian's arm64 packages, installed through multiarch beside the amd64 ones: what the GTK-free
# libraries and their unit tests link, and what the whole program links.
cross_test_libs=(libicu-dev libbrotli-dev libgtest-dev libgmock-dev libsimdjson14 libspeechd-dev
                 libsodium-dev)
# clang's sanitizer runtimes and libFuzzer for arm64, for the fuzz targets.
cross_fuzz_libs=(libclang-rt-14-dev)
cross_package_libs=(libicu-dev libbrotli-dev libsimdjson14 libgtk-3-dev libglib2.0-dev
                    libjavascriptcoregtk-4.1-dev libwebkit2gtk-4.1-0 libsoup-3.0-0
                    libnghttp2-dev libpsl-dev libsqlite3-dev zlib1g-dev libspeechd-dev
                    libsodium-dev)
# The arm64 development packages that cannot be installed beside their amd64 twins:
# libsimdjson-dev and libsysprof-4-dev are not marked for multiarch, and libsoup-3.0-dev and
# libwebkit2gtk-4.1-dev pull in gobject-introspection, which wants the arm64 Python. They hold
# only headers, build files and links to the libraries above, and are unpacked into a folder of
# the build's own instead (cmake/toolchain-aarch64-linux-gnu.cmake).
cross_test_unpacked=(libsimdjson-dev)
cross_package_unpacked=(libsimdjson-dev libsoup-3.0-dev libsysprof-4-dev libwebkit2gtk-4.1-dev)

# Runs the apt-get command "$@" (sudo or env in front of it, if need be), waiting for another
# apt or dpkg that holds their locks (a desktop's automatic updates right after it starts, say)
# instead of failing at once: apt-get itself waits for dpkg's lock (DPkg::Lock::Timeout) and
# says so, but `apt-get update` gives up at once on the package lists' lock, so that command is
# tried again until the lock is free, saying once what it waits for. Ten minutes at most.
apt_get_as_root() {
    local deadline=$((SECONDS + 600)) told="" status err
    while true; do
        status=0
        # The error output is kept to be looked at, and shown; the standard output goes on.
        { err=$("$@" -o DPkg::Lock::Timeout=600 2>&1 1>&3 3>&-) || status=$?; } 3>&1
        if [ "$status" -eq 0 ] || [[ $err != *"Could not get lock"* ]] ||
            [ "$SECONDS" -ge "$deadline" ]; then
            [ -n "$err" ] && printf '%s\n' "$err" >&2
            return "$status"
        fi
        if [ -z "$told" ]; then
            printf '%s\n' "$err" >&2
            echo "$0: waiting for it to let go of the lock (ten minutes at most)" >&2
            told=1
        fi
        sleep 5
    done
}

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
        [test_build_packages]="to build the tests and the benchmarks"
        [run_packages]="programs that the program starts while it runs"
        [package_packages]="to make the .deb"
        [test_packages]="for the tests"
        [sanitize_packages]="for the sanitizer build"
        [cross_packages]="to build for arm64 and run it under qemu-user"
    )
    echo "$0: these packages are missing: ${missing[*]}" >&2
    local list package
    local -A told=()
    for list in build_packages test_build_packages run_packages package_packages test_packages \
        sanitize_packages cross_packages; do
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
    if ! apt_get_as_root "${sudo[@]}" apt-get update \
        || ! apt_get_as_root "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
            "${missing[@]}"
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
# VELMO_UPDATE_PUBLIC_KEY, the second line of a minisign .pub file, is passed on without the
# blanks around it: with it the program starts only installers signed by that key, and without it
# (unset or empty) installers are not checked. The settings are split at blanks, so blanks inside
# the value become '_', which is no base64: configuring then refuses it, as any text that is not
# a key, rather than build without the key.
# They come on one line, which `run` reads whole.
product_settings() {
    local settings=()
    if real_panel_host; then
        local domain=${VELMO_SERVICE_DOMAIN:-${VELMO_PANEL_HOST#*.}}
        settings+=("-DVELMO_PANEL_HOST=$VELMO_PANEL_HOST" "-DVELMO_SERVICE_DOMAIN=$domain")
    else
        settings+=(-UVELMO_PANEL_HOST -UVELMO_SERVICE_DOMAIN)
    fi
    local key=${VELMO_UPDATE_PUBLIC_KEY:-}
    key=${key#"${key%%[![:space:]]*}"}
    key=${key%"${key##*[![:space:]]}"}
    if [ -n "$key" ]; then
        settings+=("-DVELMO_UPDATE_PUBLIC_KEY=${key//[[:space:]]/_}")
    else
        settings+=(-UVELMO_UPDATE_PUBLIC_KEY)
    fi
    echo "${settings[*]}"
}

# The build directory of the preset <preset>, as CMakePresets.json places it.
build_dir() {
    case $1 in
    test) echo "$root/build" ;;
    run-*) echo "$root/build-run" ;;
    *) echo "$root/build-$1" ;;
    esac
}

# Configures the preset <preset> (CMakePresets.json holds every lane's settings), with the
# cmake options after it on top, and builds it.
configure_and_build() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@"
    cmake --build --preset "$preset" -j "$jobs"
}

# The totals of a ctest run from its JUnit report, as "<passed> <failed> <not run>" (not run:
# disabled or skipped); a run that left no report counts as one that failed.
junit_totals() {
    python3 - "$1" <<'END' 2>/dev/null || echo "0 1 0"
import sys
import xml.etree.ElementTree as ElementTree

suite = ElementTree.parse(sys.argv[1]).getroot()
count = lambda name: int(suite.get(name, "0"))
not_run = count("disabled") + count("skipped")
print(count("tests") - count("failures") - not_run, count("failures"), not_run)
END
}

# Runs the tests of the preset <preset>, with the ctest options after it on top, and prints the
# totals from the run's JUnit report; the status is ctest's. The totals stay in lane_totals.
run_tests() {
    local preset=$1
    shift
    local report status=0
    report=$(build_dir "$preset")/ctest-junit.xml
    rm -f "$report"
    ctest --preset "$preset" -j "$jobs" "$@" || status=$?
    read -r -a lane_totals < <(junit_totals "$report")
    echo "$preset: ${lane_totals[0]} passed, ${lane_totals[1]} failed, ${lane_totals[2]} not run"
    return "$status"
}

# Debian's build flags for the package presets, all of its hardening included (bindnow too,
# which Debian leaves out by default). CMake reads no CPPFLAGS, so the preprocessor's flags join
# the compilers'.
export_debian_flags() {
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    local cppflags
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    VELMO_DEB_CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
    VELMO_DEB_CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
    VELMO_DEB_LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
    export VELMO_DEB_CFLAGS VELMO_DEB_CXXFLAGS VELMO_DEB_LDFLAGS
}

# Makes the .deb of the package preset <preset>: the build for /usr in Release with Debian's
# flags, without tests and benchmarks, for the panel host that is set (otherwise the
# placeholder), and CPack's package of it. What the steps print goes to the error output; the
# package's path alone to the standard output, last.
make_deb() {
    local preset=$1 out deb
    {
        export_debian_flags
        # shellcheck disable=SC2046
        configure_and_build "$preset" -UVELMO_PANEL_URL $(product_settings)
        out=$(cpack --preset "$preset")
        echo "$out"
    } >&2
    deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$out")
    if [ -z "$deb" ] || [ ! -f "$deb" ]; then
        echo "$0: cpack made no .deb" >&2
        exit 1
    fi
    echo "$deb"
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

# The arm64 lane: the GTK-free libraries and their unit tests built for arm64 by Debian's cross
# GCC, and the fuzz targets built by clang for arm64 with their sanitizers, each run under
# qemu-user; the totals of both are printed last. The unit tests that qemu-user cannot run are
# disabled in that build (tests/unit/CMakeLists.txt) and counted as skipped.
cross_arm64_tests() {
    install_missing "${cross_packages[@]}" "${sanitize_packages[@]}"
    install_arm64 "${cross_test_libs[@]}" "${cross_fuzz_libs[@]}"
    arm64_unpack "$(build_dir cross-arm64)/arm64-dev" "${cross_test_unpacked[@]}"
    configure_and_build cross-arm64
    configure_and_build cross-arm64-fuzz
    local status=0 unit
    run_tests cross-arm64 || status=$?
    unit=("${lane_totals[@]}")
    run_tests cross-arm64-fuzz || status=$?
    echo "arm64: $((unit[0] + lane_totals[0])) passed, $((unit[1] + lane_totals[1])) failed," \
         "$((unit[2] + lane_totals[2])) skipped"
    return "$status"
}

# The decoder's instruction counter built for arm64 in Release, for the table's row 4, which
# runs it under qemu-user.
build_bench_arm64() {
    install_missing "${cross_packages[@]}"
    install_arm64 "${cross_test_libs[@]}"
    arm64_unpack "$(build_dir bench-arm64)/arm64-dev" "${cross_test_unpacked[@]}"
    configure_and_build bench-arm64
}

# The arm64 .deb: the whole program cross-built in Release with Debian's hardening flags for
# arm64, against Debian's arm64 packages, and its library dependencies read by dpkg-shlibdeps
# from the arm64 libraries. Prints the package's path last.
build_package_arm64() {
    install_missing "${cross_packages[@]}" "${package_packages[@]}"
    install_arm64 "${cross_package_libs[@]}"
    arm64_unpack "$(build_dir package-arm64)/arm64-dev" "${cross_package_unpacked[@]}"
    # dpkg-buildflags and dpkg-shlibdeps (which CPack runs) read the processor from here.
    export DEB_HOST_ARCH=arm64
    make_deb package-arm64
}

case "${1:-}" in
run)
    install_missing "${build_packages[@]}" "${run_packages[@]}"
    # Only the program is built, in a build directory of its own: the demo build, whose window
    # shows the demo panel, or the product for the real panel host that is set.
    if real_panel_host; then
        preset=run-product
        read -r -a settings < <(product_settings)
    else
        preset=run-demo
        settings=(-UVELMO_PANEL_HOST -UVELMO_SERVICE_DOMAIN)
    fi
    configure_and_build "$preset" -UVELMO_PANEL_URL "${settings[@]}"
    exec "$(build_dir "$preset")/bin/velmo-voting"
    ;;
test)
    install_missing "${build_packages[@]}" "${test_build_packages[@]}" "${package_packages[@]}" \
        "${test_packages[@]}" "${sanitize_packages[@]}"
    configure_and_build test
    # The package test installs the package that `package` makes; it is built here, before the
    # tests run side by side, so that its build does not compete with them. It is always the
    # product for the placeholder host, which the test's private network serves.
    deb=$(VELMO_PANEL_HOST='' VELMO_SERVICE_DOMAIN='' make_deb package)
    # Each real-window test makes its own display and network, so they can run side by side.
    VELMO_DEB=$deb run_tests test
    # The same tests again, every one of them, in a build where memory errors, leaks and
    # undefined behaviour in the project's code end the test that meets them.
    configure_and_build asan
    VELMO_DEB=$deb run_tests asan
    # Each fuzz target for a few seconds from its seed corpus.
    configure_and_build fuzz
    run_tests fuzz
    # The unit tests again, built for arm64 and run under qemu-user.
    cross_arm64_tests
    ;;
package)
    if [ "${2:-}" = --arch ] && [ "${3:-}" = arm64 ]; then
        build_package_arm64
    elif [ -z "${2:-}" ]; then
        install_missing "${build_packages[@]}" "${package_packages[@]}"
        make_deb package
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
    install_missing "${build_packages[@]}" "${bench_build_packages[@]}" "${test_packages[@]}" \
        valgrind libb64-dev nettle-dev libssl-dev libboost-url1.81-dev liburiparser-dev \
        chromium epiphany-browser
    shift
    configure_and_build bench
    build_bench_arm64
    exec python3 "$root/bench/table.py" --build "$(build_dir bench)" \
        --arm64-build "$(build_dir bench-arm64)" "$@"
    ;;
*)
    echo "usage: $0 run|test|package [--arch arm64]|cross arm64|bench" >&2
    exit 2
    ;;
esac
