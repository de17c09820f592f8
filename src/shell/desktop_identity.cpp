#include "shell/desktop_identity.h"

#include "shell/gobject_ptr.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace velmo::shell {

void applyDesktopIdentity(const std::string& identifier) {
    // On X11 the class names the entry (its StartupWMClass), and the instance name stays the
    // program's own. GTK on Wayland gives a window the program name as its app id, which a dock
    // matches against the entry's file name: there the program name is the identifier.
    gdk_set_program_class(identifier.c_str());
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        g_set_prgname(identifier.c_str());
    }
#endif
}

void applyWindowIcon(GtkWindow* window, const std::string& identifier,
                     std::span<const unsigned char> fallbackIconRgba) {
    // The theme's icon comes in the sizes installed (on X11 GDK puts those up to 128 x 128 into
    // the window's icon property), so that the window list and the switcher each get a sharp
    // one; on Wayland the desktop takes it from the desktop entry. GTK gives a default icon only
    // to windows
    // realized after it is set, so the window that is already shown gets its own as well.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), identifier.c_str())) {
        gtk_window_set_default_icon_name(identifier.c_str());
        gtk_window_set_icon_name(window, identifier.c_str());
        return;
    }
    if (fallbackIconRgba.size() == 32 * 32 * 4) {
        GBytesPtr bytes(g_bytes_new_static(fallbackIconRgba.data(), fallbackIconRgba.size()));
        auto icon = adopt(
            gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
        gtk_window_set_default_icon(icon.get());
        gtk_window_set_icon(window, icon.get());
    }
}

} // namespace velmo::shell
