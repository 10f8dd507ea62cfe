// The shell: its handle's lookups of windows and views, saving the window
// states, quitting and running the main loop. The parts are main_window,
// shell_window, child_view, login_window, app_scheme and shell_builder.
#include "platform/shell.h"

#include <malloc.h>

#include <cstring>

#include "platform/child_view.h"
#include "platform/login_window.h"
#include "platform/shell_impl.h"
#include "platform/shell_window.h"

namespace zelvo::platform {

std::string scheme_of(const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return {};
  std::string s = uri.substr(0, colon);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }  // no new windows

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

std::shared_ptr<commands::Window> Shell::Impl::window(std::string_view label) { return find(label); }

std::shared_ptr<commands::WebView> Shell::Impl::webview(std::string_view label) {
  std::lock_guard l(m);
  auto it = views.find(std::string(label));
  return it == views.end() ? nullptr : it->second;
}

void Shell::Impl::save_states() {
  if (!store) return;
  std::map<std::string, WindowState> states;
  {
    std::lock_guard l(m);
    for (const auto& [label, w] : windows)
      if (w->gtk()) states[label] = w->current_state();
  }
  if (!states.empty()) (void)store->save(states);
}

void Shell::Impl::forget(const std::string& label) {
  std::shared_ptr<WindowImpl> gone;
  {
    std::lock_guard l(m);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    gone = it->second;
    windows.erase(it);
  }
  gone->detach();
}

void Shell::Impl::quit() {
  run_on_main<bool>([this] {
    if (quitting) return true;
    quitting = true;
    save_states();
    gtk_main_quit();
    return true;
  });
}

Shell::~Shell() = default;

namespace {

// Seconds after the main loop starts when the heap the start-up freed goes back
// to the system: the configuration, the first answers and the threads that made
// them leave freed pages behind in the allocator's arenas, which the idle
// window would otherwise keep.
constexpr guint startup_trim_delay_s = 5;

}  // namespace

int Shell::run() {
  g_timeout_add_seconds_full(G_PRIORITY_LOW, startup_trim_delay_s, [](gpointer) -> gboolean {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
  gtk_main();
  return 0;
}

std::shared_ptr<ShellHandle> Shell::handle() const { return impl_; }

void prepare_web_environment() {
  // The page is painted without a GL compositor (see the view's settings), but
  // WebKit's DMA-BUF renderer would still bring up EGL in this process to show
  // it: about 170 ms of the start, and memory of its own. The shared-memory
  // path shows the same picture. A value the user set is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

ShellOptions parse_shell_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  return options;
}

}  // namespace zelvo::platform
