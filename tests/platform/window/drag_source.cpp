// A drag source from outside the application, for the window tests: a small
// window, kept above the others at the place the command line names, whose
// whole area offers the given files as a text/uri-list drag (as a file manager
// does).
//
//   zelvo-test-drag-source STATUS_FILE X Y FILE...
//
// Once the window is on screen it writes "X Y WIDTH HEIGHT" (its area in root
// coordinates) to STATUS_FILE; every later event of the drag is appended as a
// line: "data" when the files were handed over, "end" when the drag ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Source {
  std::string status_file;
  std::vector<std::string> uris;
  bool reported = false;
};

void append_line(const Source& s, const std::string& line, const char* mode = "a") {
  // Written whole and renamed into place, so the reader never sees half a line.
  const std::string tmp = s.status_file + ".tmp";
  std::string text;
  if (mode[0] == 'a') {
    if (FILE* in = std::fopen(s.status_file.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
      std::fclose(in);
    }
  }
  text += line + "\n";
  if (FILE* out = std::fopen(tmp.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::rename(tmp.c_str(), s.status_file.c_str());
  }
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* s = static_cast<Source*>(user);
  std::vector<gchar*> list;
  for (auto& u : s->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
  append_line(*s, "data");
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer user) { append_line(*static_cast<Source*>(user), "end"); }

gboolean report_place(gpointer user) {
  auto* pair = static_cast<std::pair<Source*, GtkWidget*>*>(user);
  GtkWidget* box = pair->second;
  GdkWindow* w = gtk_widget_get_window(box);
  if (!w || !gtk_widget_get_mapped(box)) return G_SOURCE_CONTINUE;
  int x = 0, y = 0;
  gdk_window_get_origin(w, &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(box, &a);
  if (!pair->first->reported) {
    pair->first->reported = true;
    append_line(*pair->first, std::to_string(x + a.x) + " " + std::to_string(y + a.y) + " " + std::to_string(a.width) +
                                  " " + std::to_string(a.height),
                "w");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s STATUS_FILE X Y FILE...\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  Source source;
  source.status_file = argv[1];
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  for (int i = 4; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) {
      std::fprintf(stderr, "not an absolute path: %s\n", argv[i]);
      return 2;
    }
    source.uris.emplace_back(uri);
    g_free(uri);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Sürükleme kaynağı");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), x, y);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Dosyalar"));
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &source);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &source);

  gtk_widget_show_all(window);
  std::pair<Source*, GtkWidget*> place{&source, box};
  g_timeout_add(50, report_place, &place);
  gtk_main();
  return 0;
}
