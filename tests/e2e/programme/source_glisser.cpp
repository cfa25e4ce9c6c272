// A window that offers one URI to drag (text/uri-list and text/plain), for the drop tests.
//   zolt-source-glisser URI
// Prints "pret" once shown, then "fin" when a drag ends.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

// Points into argv once main sets it, which lasts for the process's lifetime.
const char* uri = "";

// `info` is the third field of the matching entry in `cibles`. 0 means text/uri-list, which gets a
// one-element, null-terminated URI list. 1 means text/plain, which gets the URI as text, with -1
// taking its length up to the terminating NUL.
void donner(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint info, guint, gpointer) {
  if (info == 0) {
    gchar* uris[] = {const_cast<gchar*>(uri), nullptr};
    gtk_selection_data_set_uris(selection, uris);
  } else {
    gtk_selection_data_set_text(selection, uri, -1);
  }
}

void fin(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("fin\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // gtk_init runs first, so GTK's own options are removed before argc is checked.
  if (argc < 2) return 2;
  uri = argv[1];
  auto* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(fenetre), "zolt-source-glisser");
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 200, 200);
  // The label has no window of its own to receive button presses, so the drag source is set on an
  // event box around it.
  auto* boite = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(fenetre), boite);
  gtk_container_add(GTK_CONTAINER(boite), gtk_label_new(uri));
  GtkTargetEntry cibles[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                             {const_cast<gchar*>("text/plain"), 0, 1}};
  gtk_drag_source_set(
      boite, GDK_BUTTON1_MASK, cibles, 2,
      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  g_signal_connect(boite, "drag-data-get", G_CALLBACK(donner), nullptr);
  g_signal_connect(boite, "drag-end", G_CALLBACK(fin), nullptr);
  // Closing the window ends gtk_main.
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(fenetre);
  std::printf("pret\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
