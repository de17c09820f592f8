#!/usr/bin/env bash
# Sets up a Debian 12 machine for the Velmo voting shell, builds it, and runs or tests it.
#
#   scripts/dev.sh run    install what is missing, build, start the shell
#   scripts/dev.sh test   install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build

build_packages=(cmake g++ make pkg-config python3 libgtk-3-dev libwebkit2gtk-4.1-dev libsimdjson-dev
                libbrotli-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev)
# The real-window tests: a private X display with a window manager, X tools to look at the
# window, openssl for the test certificates, and the tools that give each test its own network.
test_packages=(xvfb openbox wmctrl x11-utils xdotool imagemagick openssl iproute2
               util-linux ca-certificates)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
        "${missing[@]}"
}

configure_and_build() {
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$build/install"
    cmake --build "$build" -j "$(nproc)"
}

case "${1:-}" in
run)
    install_missing "${build_packages[@]}"
    configure_and_build
    cmake --install "$build" >/dev/null
    exec "$build/install/bin/velmo-voting"
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    configure_and_build
    # Each real-window test makes its own display and network, so they can run side by side.
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
