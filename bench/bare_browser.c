/* The floor the desktop shell is measured against: a bare WebKitGTK 4.1
 * browser, one GTK window and one web view with default settings, showing a
 * page (about:blank unless a URL is given). When the page has loaded it
 * prints "loaded <ms>", the milliseconds since the process started, and keeps
 * running until it is ended, so that its memory can be read while idle. Used
 * by bench/compare; it is not part of the application. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* Milliseconds since this process started, by the kernel's start time. */
static double since_start_ms(void) {
  FILE* f = fopen("/proc/self/stat", "r");
  char buf[4096];
  size_t n = f ? fread(buf, 1, sizeof buf - 1, f) : 0;
  if (f) fclose(f);
  buf[n] = 0;
  char* p = strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long start = 0;
  /* Field 22 (starttime); p points at the end of field 2. */
  int field = 2;
  for (char* s = p + 1; *s && field < 22; ++s)
    if (*s == ' ' && ++field == 22) start = strtoull(s + 1, NULL, 10);
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = (double)sysconf(_SC_CLK_TCK);
  return ((double)now.tv_sec + (double)now.tv_nsec / 1e9 - (double)start / ticks) * 1000.0;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("loaded %.1f\n", since_start_ms());
  fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
