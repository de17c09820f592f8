# The program's identity, the one place that fixes it: the code receives it in a configured header
# (src/config/identity.h.in), and the desktop entry, the AppStream metainfo, the manual page and the
# Debian package are made from the same variables, so that the menu entry, the package and the
# program's own answers cannot drift apart. Included before project(), which takes its name and
# version from here.

set(VELMO_PACKAGE_NAME "velmo_voting")
set(VELMO_VERSION "1.0.0")
set(VELMO_APP_ID "io.velmo.desktop.voting")
set(VELMO_PRODUCT_NAME "Velmo-voting")
set(VELMO_AUTHORS "Velmo")
set(VELMO_DESCRIPTION "Velmo desktop standalone — voting")
# The main window's title, which the desktop entry and the metainfo show to Persian readers. It
# holds a zero-width non-joiner (U+200C) after its third letter; the unit tests check its bytes.
set(VELMO_TITLE_FA "رأی‌گیری")

# Each value stands as it is in a C++ string literal, a desktop entry, XML text and a roff line, so
# none may hold what one of them would read as markup, an escape or the end of the value.
foreach(field PACKAGE_NAME VERSION APP_ID PRODUCT_NAME AUTHORS DESCRIPTION TITLE_FA)
    if(VELMO_${field} STREQUAL "" OR VELMO_${field} MATCHES "[\"\\\\<>&\n\r\t]")
        message(FATAL_ERROR "VELMO_${field} (\"${VELMO_${field}}\") must be non-empty text without "
                            "quotes, backslashes, <, >, & or line breaks")
    endif()
endforeach()
