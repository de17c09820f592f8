#pragma once

// How the desktop knows the program's windows: the name that ties them to the desktop entry
// (X11 class, Wayland app id), and their icon.

#include <gtk/gtk.h>
#include <span>
#include <string>

namespace velmo::shell {

// To be called after GTK has opened its display and before the first window is made.
// `identifier` is the desktop entry's name.
void applyDesktopIdentity(const std::string& identifier);

// Gives `window`, and every window made after it, the program's icon: the icon theme's icon
// named `identifier`, or `fallbackIconRgba` (32 x 32 RGBA) where the theme has no such icon, as
// when the program runs from its build tree. Looking the icon up reads the whole icon theme, a
// few tens of milliseconds that a window spends better on showing its page first.
void applyWindowIcon(GtkWindow* window, const std::string& identifier,
                     std::span<const unsigned char> fallbackIconRgba);

} // namespace velmo::shell
