// The benchmark's floor: the least a program needs to show a page with WebKitGTK. A GTK window
// at 1280 x 820 holding one web view with the engine's default settings, loading one URL. It
// trusts the stand-in's certificate for the URL's host, as the demo build of the app does.
//
// Usage: floor URL [CERTIFICATE_PEM]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor URL [CERTIFICATE_PEM]\n");
        return 2;
    }
    gtk_init(nullptr, nullptr);
    if (argc > 2) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(argv[2], &error);
        if (!certificate) {
            std::fprintf(stderr, "floor: %s\n", error->message);
            return 1;
        }
        g_autoptr(GUri) uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
        webkit_web_context_allow_tls_certificate_for_host(
            webkit_web_context_get_default(), certificate, uri ? g_uri_get_host(uri) : "localhost");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* web_view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), web_view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
