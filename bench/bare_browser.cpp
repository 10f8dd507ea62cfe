// The floor the desktop shell is measured against: a bare WebKitGTK 4.1
// browser configured as the shell configures its window, and nothing more.
// Like the shell it paints without a GL compositor and without the DMA-BUF
// renderer, keeps the document-viewer cache model, opens its window at the
// configured size and maximised (as the shell does on a first launch), serves
// the same built page from the same embedded assets through the same custom
// scheme (with the same response headers, less the content security policy)
// and injects the same bridge script, whose messages reach a handler that
// answers none: its figure includes fetching and parsing the page's script,
// and leaves to the shell only what is the shell's own (its configuration,
// its backend and the first answer). When the page has loaded it prints
// "loaded <ms>", the milliseconds since the process started, and when the
// page first calls the backend "called <ms>"; it keeps running until it is
// ended, so that its memory can be read while idle.
// Used by bench/compare; it is not part of the application.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "platform/assets.h"
#include "platform/embedded.h"

namespace {

// Milliseconds since this process started, by the kernel's start time.
double since_start_ms() {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  char buf[4096];
  const std::size_t n = f ? std::fread(buf, 1, sizeof buf - 1, f) : 0;
  if (f) std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long start = 0;
  // Field 22 (starttime); p points at the end of field 2.
  int field = 2;
  for (const char* s = p + 1; *s && field < 22; ++s)
    if (*s == ' ' && ++field == 22) start = std::strtoull(s + 1, nullptr, 10);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 -
          static_cast<double>(start) / ticks) *
         1000.0;
}

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, const char* type, guint status) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  if (auto asset = zelvo::platform::find_asset(raw ? raw : "/")) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    const std::string type(asset->content_type);
    respond(request, stream, static_cast<gint64>(asset->bytes.size()), type.c_str(), 200);
    g_object_unref(stream);
    return;
  }
  static const char not_found[] = "Not Found";
  GInputStream* stream = g_memory_input_stream_new_from_data(not_found, sizeof not_found - 1, nullptr);
  respond(request, stream, sizeof not_found - 1, "text/plain; charset=utf-8", 404);
  g_object_unref(stream);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %.1f\n", since_start_ms());
  std::fflush(stdout);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool called = false;
  if (called) return;
  called = true;
  std::printf("called %.1f\n", since_start_ms());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  // The window of the shell's configuration (shell-config/shell.json.in).
  const int width = argc > 2 ? std::atoi(argv[1]) : 1080;
  const int height = argc > 2 ? std::atoi(argv[2]) : 760;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(zelvo::platform::app_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string shim(zelvo::platform::embedded::bridge_js());
  const std::string allow = std::string(zelvo::platform::app_origin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::zelvo", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "zelvo");

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  // The page loads first, as the shell's does, while the window is put together.
  webkit_web_view_load_uri(view, (std::string(zelvo::platform::app_origin) + "/index.html").c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
