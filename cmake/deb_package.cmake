# The Debian package, made with `cpack -G DEB` in a build configured for /usr (scripts/dev.sh
# package does that, in Release and with Debian's hardening flags). The install rules decide what
# goes in; this file only says how the package presents itself.

set(CPACK_GENERATOR DEB)
# Debian allows no underscore in a package name, so the package is not named after the project.
set(CPACK_PACKAGE_NAME "${VELMO_PROGRAM}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VELMO_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${VELMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELMO_DESCRIPTION}")
# The summary is the package's one-line description; this is the long one beneath it.
set(CPACK_PACKAGE_DESCRIPTION
    "This program opens the voting panel of the Velmo service in one window of its
own, with a menu entry and an icon. The panel can read its texts aloud through
the desktop's speech service (Speech Dispatcher), and it can bring the program
up to date by handing a new installer to the system.
.
An account with the Velmo service is needed to vote.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMO_HOMEPAGE}")
# The libraries come from dpkg-shlibdeps. The programs come from here: xdg-open hands a
# downloaded .deb to the system, and WebKit's web-process sandbox runs through bubblewrap and
# xdg-dbus-proxy. Speech is welcome but not needed: without a speech server the panel keeps its
# own. The speech library itself comes from the shared-library dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A cross build is packaged for the processor it was built for (CPack would name this machine's);
# dpkg-shlibdeps finds that processor's libraries where multiarch installed them, told which
# processor it is by DEB_HOST_ARCH (scripts/dev.sh package --arch arm64).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

# The demo build carries the demo panel instead of the product's page and never becomes a
# package; cpack reads this file when it runs and stops there.
if(VELMO_DEMO)
    set(guard ${PROJECT_BINARY_DIR}/deb_package_guard.cmake)
    file(WRITE ${guard}
         "message(FATAL_ERROR \"this is a demo build (VELMO_DEMO): configure with "
         "-DVELMO_DEMO=OFF to make the package\")\n")
    set(CPACK_PROJECT_CONFIG_FILE ${guard})
endif()

include(CPack)
