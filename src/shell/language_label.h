#pragma once

// A GTK label that says which language its text is in: to Pango, which then picks the script's
// fonts and shaping, and to a screen reader, which reads the label's locale and its text's
// "language" attribute to choose the voice. A plain GTK label tells a reader the program's locale
// ("C" on most desktops), so Persian text would be read with an English voice.

#include <gtk/gtk.h>
#include <string_view>

namespace velmo::shell {

struct LabelLook {
    bool bold = false;
    double scale = 1.0;
};

// A new label showing `text` as it is (no markup), in the language `lang` (a BCP 47 tag).
GtkWidget* newLanguageLabel(std::string_view text, std::string_view lang, LabelLook look = {});

} // namespace velmo::shell
