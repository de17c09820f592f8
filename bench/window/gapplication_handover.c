/* A minimal GtkApplication: the point of comparison for a second start. Its first start shows
 * one window; a later start finds it on the session bus, asks it to activate, and ends, which
 * is GApplication's own one-copy hand-over. The running copy brings its window to the front. */

#include <gtk/gtk.h>

static void on_activate(GtkApplication* app, gpointer data) {
    (void)data;
    GList* windows = gtk_application_get_windows(app);
    if (windows) {
        gtk_window_present(GTK_WINDOW(windows->data));
        return;
    }
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "handover");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_widget_show(window);
}

int main(int argc, char** argv) {
    GtkApplication* app =
        gtk_application_new("io.velmo.bench.Handover", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
