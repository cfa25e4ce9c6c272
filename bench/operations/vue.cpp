// One window, one web view on URL, in the embedded pages' own web context (the
// program's, with its memory settings), or in one with WebKit's defaults. Prints
// the page's title each time it changes, a line each.
//   bench_vue URL [--defauts]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

#include "gtk/contexte_embarque.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_vue URL [--defauts]\n");
    return 2;
  }
  const bool defauts = argc > 2 && std::string_view(argv[2]) == "--defauts";
  auto* gestion = webkit_website_data_manager_new_ephemeral();
  auto* web = defauts ? webkit_web_context_new_with_website_data_manager(gestion)
                      : zolt::coquille::contexte_des_pages_embarquees(gestion);
  auto* vue = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web));
  // As the program's windows: no GPU path.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(vue),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 320, 520);
  gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(vue, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     const char* titre = webkit_web_view_get_title(v);
                     std::printf("%s\n", titre ? titre : "");
                     std::fflush(stdout);
                   }),
                   nullptr);
  zolt::coquille::charger(vue, argv[1]);
  gtk_widget_show_all(fenetre);
  gtk_main();
  return 0;
}
