#pragma once

// How the desktop knows the program's windows: the name that ties them to the desktop entry
// (X11 class, Wayland app id), and their icon.

#include <span>
#include <string>

namespace velmo::shell {

// To be called after GTK has opened its display and before the first window is made.
// `identifier` is the desktop entry's name and the icon theme's name for the program's icon;
// `fallbackIconRgba` (32 x 32 RGBA) serves where the theme has no such icon, as when the program
// runs from its build tree.
void applyDesktopIdentity(const std::string& identifier,
                          std::span<const unsigned char> fallbackIconRgba);

} // namespace velmo::shell
