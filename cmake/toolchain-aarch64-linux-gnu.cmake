# Cross build for arm64 (aarch64-linux-gnu) with Debian's cross compilers
# (crossbuild-essential-arm64) against Debian's arm64 packages installed through multiarch
# (dpkg --add-architecture arm64), run under qemu-user:
#
#   cmake -S . -B build-arm64 --toolchain cmake/toolchain-aarch64-linux-gnu.cmake \
#         [-DVELMO_CROSS_DEV_DIR=<folder>] [-DVELMO_CROSS_COMPILER=clang]
#
# The compilers are Debian's cross GCC, or clang for arm64 (with libclang-rt-dev:arm64 for its
# sanitizers and libFuzzer), which the fuzz targets need.
#
# A few of Debian's arm64 development packages cannot be installed beside their amd64 twins
# (libsimdjson-dev is not marked for multiarch; libsoup-3.0-dev and libwebkit2gtk-4.1-dev pull
# in gobject-introspection, which wants the arm64 Python). VELMO_CROSS_DEV_DIR is a folder with
# those unpacked (scripts/dev.sh makes one), their libraries pointing at the arm64 runtime
# libraries that multiarch did install.
#
# Programs built here run through qemu-aarch64 wherever the build runs them: the build-time
# tools, the test lists read from the test programs, and the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(VELMO_CROSS_COMPILER gcc CACHE STRING "The compilers for arm64: gcc or clang")
set(VELMO_CROSS_DEV_DIR "" CACHE PATH
    "Folder with the arm64 development packages that multiarch cannot install, unpacked")
# try_compile reads this file again in a project of its own, which needs the settings too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMO_CROSS_COMPILER VELMO_CROSS_DEV_DIR)

if(VELMO_CROSS_COMPILER STREQUAL "clang")
    set(CMAKE_C_COMPILER clang)
    set(CMAKE_CXX_COMPILER clang++)
    set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
    set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
elseif(VELMO_CROSS_COMPILER STREQUAL "gcc")
    set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
    set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
else()
    message(FATAL_ERROR "VELMO_CROSS_COMPILER is gcc or clang, not \"${VELMO_CROSS_COMPILER}\"")
endif()

# Debian keeps arm64 libraries in lib/aarch64-linux-gnu, which GNUInstallDirs chooses by itself
# only in a build for this machine's own processor.
set(CMAKE_INSTALL_LIBDIR lib/aarch64-linux-gnu CACHE PATH "Object code libraries (LIBDIR)")

# The arm64 loader and libraries are where multiarch put them, so qemu needs no prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Only arm64 libraries and packages are found: CMAKE_LIBRARY_ARCHITECTURE leads the search to
# /usr/lib/aarch64-linux-gnu, and pkg-config reads only the arm64 files.
set(pkg_dirs /usr/lib/aarch64-linux-gnu/pkgconfig /usr/share/pkgconfig)
if(VELMO_CROSS_DEV_DIR)
    list(PREPEND CMAKE_PREFIX_PATH "${VELMO_CROSS_DEV_DIR}/usr")
    list(PREPEND pkg_dirs "${VELMO_CROSS_DEV_DIR}/usr/lib/aarch64-linux-gnu/pkgconfig")
endif()
list(JOIN pkg_dirs ":" pkg_libdir)
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_libdir}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
