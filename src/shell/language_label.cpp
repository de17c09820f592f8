#include "shell/language_label.h"

#include "shell/gobject_ptr.h"

#include <gtk/gtk-a11y.h>
#include <string>

namespace velmo::shell {

namespace {

constexpr char kLanguageKey[] = "velmo-language";

// GTK gives a widget's accessible its type by the widget's class, so a label that reports its
// own locale needs a label class of its own with an accessible class of its own.
struct LanguageLabel {
    GtkLabel parent;
};
struct LanguageLabelClass {
    GtkLabelClass parent;
};
struct LanguageLabelAccessible {
    GtkLabelAccessible parent;
};
struct LanguageLabelAccessibleClass {
    GtkLabelAccessibleClass parent;
};

G_DEFINE_TYPE(LanguageLabelAccessible, velmo_language_label_accessible, GTK_TYPE_LABEL_ACCESSIBLE)
G_DEFINE_TYPE(LanguageLabel, velmo_language_label, GTK_TYPE_LABEL)

const gchar* localeOf(AtkObject* accessible) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    const auto* language =
        widget ? static_cast<const gchar*>(g_object_get_data(G_OBJECT(widget), kLanguageKey))
               : nullptr;
    if (language) {
        return language;
    }
    return ATK_OBJECT_CLASS(velmo_language_label_accessible_parent_class)
        ->get_object_locale(accessible);
}

void velmo_language_label_accessible_class_init(LanguageLabelAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->get_object_locale = localeOf;
}

void velmo_language_label_accessible_init(LanguageLabelAccessible*) {}

void velmo_language_label_class_init(LanguageLabelClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                         velmo_language_label_accessible_get_type());
}

void velmo_language_label_init(LanguageLabel*) {}

using AttrList = GUnique<PangoAttrList, pango_attr_list_unref>;

} // namespace

GtkWidget* newLanguageLabel(std::string_view text, std::string_view lang, LabelLook look) {
    const std::string shown(text);
    const std::string language(lang);
    GtkWidget* label =
        GTK_WIDGET(g_object_new(velmo_language_label_get_type(), "label", shown.c_str(), nullptr));
    g_object_set_data_full(G_OBJECT(label), kLanguageKey, g_strdup(language.c_str()), g_free);
    // The language as a Pango attribute over the whole text: GTK's label accessible reports it
    // as the text's "language" attribute.
    AttrList attributes(pango_attr_list_new());
    pango_attr_list_insert(attributes.get(),
                           pango_attr_language_new(pango_language_from_string(language.c_str())));
    if (look.bold) {
        pango_attr_list_insert(attributes.get(), pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    }
    if (look.scale != 1.0) {
        pango_attr_list_insert(attributes.get(), pango_attr_scale_new(look.scale));
    }
    gtk_label_set_attributes(GTK_LABEL(label), attributes.get());
    return label;
}

} // namespace velmo::shell
