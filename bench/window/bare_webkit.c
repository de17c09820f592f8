/* The smallest WebKitGTK program that shows a page: the point of comparison for the program's
 * start-up time and memory. It loads the address given as its last argument in a maximized
 * window, as the program maximizes its own, and runs until it is ended; with --sandbox its web
 * process runs in WebKit's sandbox, as the program's does. The runner times it the same way as
 * the program: until the page's load handler reaches the runner. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const gboolean sandbox = argc == 3 && g_strcmp0(argv[1], "--sandbox") == 0;
    if (argc != 2 && !sandbox) {
        g_printerr("usage: %s [--sandbox] URL\n", argv[0]);
        return 2;
    }
    if (sandbox) {
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
