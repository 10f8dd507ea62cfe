#include "platform/shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/folders.h"
#include "base/http.h"
#include "platform/assets.h"
#include "platform/dialogs.h"
#include "platform/embedded.h"
#include "platform/notifier.h"
#include "platform/main_loop.h"
#include "platform/opener.h"
#include "platform/window_icon.h"
#include "platform/window_state.h"

namespace zelvo::platform {

namespace {

std::thread::id& main_thread() {
  static std::thread::id id;
  return id;
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread(); }

// Runs work on the main thread and waits for it (at once when already there).
template <class T>
T run_on_main(std::function<T()> work) {
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_main([promise, work = std::move(work)] { promise->set_value(work()); });
  return future.get();
}

std::string scheme_of(const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return {};
  std::string s = uri.substr(0, colon);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

struct ShellBuilder::Parts {
  std::unique_ptr<Opener> opener;
  std::unique_ptr<DesktopNotifier> notifier;
  bool dialogs = false;
  bool window_state = false;
  std::vector<std::string> deny;
  std::function<void(const std::shared_ptr<app::AppHandle>&)> setup;
  std::function<void()> page_load;
  std::function<void()> first_answer;
  std::shared_ptr<void> state;
  Bridge::Handler handler;
  ShellOptions options;
};

class WindowImpl;
class ChildView;
class LoginWindowImpl;

struct Shell::Impl : public ShellHandle, public std::enable_shared_from_this<Shell::Impl> {
  ShellConfig config;
  ShellOptions options;
  std::shared_ptr<void> state;
  std::function<void()> page_load;
  std::unique_ptr<Opener> opener_impl;
  std::unique_ptr<DesktopNotifier> notifier_impl;
  std::unique_ptr<Dialogs> dialogs_impl;
  std::unique_ptr<WindowStateStore> store;
  std::shared_ptr<Bridge> bridge;
  std::vector<std::string> opener_schemes;
  WebKitWebContext* context = nullptr;
  WebKitWebView* main_view = nullptr;
  GtkOverlay* main_overlay = nullptr;
  std::mutex m;
  std::map<std::string, std::shared_ptr<WindowImpl>> windows;
  std::map<std::string, std::shared_ptr<ChildView>> views;
  std::map<std::string, std::shared_ptr<LoginWindowImpl>> login_windows;
  // Test builds: certificates the login windows accept, with their hosts.
  std::vector<std::pair<std::string, std::vector<std::string>>> test_certificates;
  bool quitting = false;

  // AppHandle
  std::string version() const override { return config.version; }
  void emit(std::string_view event, const Json& payload) override {
    if (bridge) bridge->emit(event, payload);
  }
  void post_to_main(std::function<void()> work) override { post_main(std::move(work)); }
  std::shared_ptr<app::Window> window(std::string_view label) override;
  std::shared_ptr<app::WebView> webview(std::string_view label) override;
  std::shared_ptr<app::LoginWindow> login_window(std::string_view label) override;
  Result<std::shared_ptr<app::LoginWindow>> open_login_window(app::LoginWindowSpec spec) override;
  Opener& opener() override { return *opener_impl; }
  DesktopNotifier& notifier() override { return *notifier_impl; }
  Dialogs& dialogs() override { return *dialogs_impl; }
  // ShellHandle
  Result<std::shared_ptr<ShellWindow>> open_window(const WindowRequest& request) override;
  std::optional<ChildViewState> child_view_state(std::string_view label) override;
  Result<void> trust_login_certificate_for_tests(const std::string& pem, const std::vector<std::string>& hosts) override;
  void quit() override;
  // Main thread: a child webview of the window `main` over the given area.
  Result<std::shared_ptr<app::WebView>> add_child_view(const std::string& label, const std::string& url,
                                                       const app::ViewArea& area);

  std::shared_ptr<WindowImpl> find(std::string_view label) {
    std::lock_guard l(m);
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  // Whether a window, a login window or a child view has the label.
  bool label_taken(const std::string& label) {
    std::lock_guard l(m);
    return windows.contains(label) || views.contains(label) || login_windows.contains(label);
  }
  void save_states();
  void forget(const std::string& label);
  Result<void> create_main(const WindowSpec& spec);
  void serve(WebKitURISchemeRequest* request);
};

class WindowImpl final : public ShellWindow {
 public:
  WindowImpl(Shell::Impl* shell, std::string label, GtkWindow* window, WebKitWebView* view)
      : shell_(shell), label_(std::move(label)), window_(window), view_(view) {}

  std::string label() const override { return label_; }
  Result<void> maximize() override {
    return run_on_main<Result<void>>([this]() -> Result<void> {
      if (!window_) return fail("pencere kapalı");
      gtk_window_maximize(window_);
      return {};
    });
  }
  Result<void> unmaximize() override {
    return run_on_main<Result<void>>([this]() -> Result<void> {
      if (!window_) return fail("pencere kapalı");
      gtk_window_unmaximize(window_);
      return {};
    });
  }
  Result<void> close() override {
    return run_on_main<Result<void>>([this]() -> Result<void> {
      if (!window_) return fail("pencere kapalı");
      gtk_window_close(window_);
      return {};
    });
  }
  Result<void> resize(int width, int height) override {
    return run_on_main<Result<void>>([this, width, height]() -> Result<void> {
      if (!window_) return fail("pencere kapalı");
      gtk_window_resize(window_, width, height);
      return {};
    });
  }
  Result<void> load(const std::string& uri) override {
    return run_on_main<Result<void>>([this, uri]() -> Result<void> {
      if (!view_) return fail("pencere kapalı");
      webkit_web_view_load_uri(view_, uri.c_str());
      return {};
    });
  }
  Result<std::shared_ptr<app::WebView>> add_child_webview(const std::string& label, const std::string& url,
                                                          const app::ViewArea& area) override;
  std::string uri() override {
    return run_on_main<std::string>([this] {
      const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
      return std::string(u ? u : "");
    });
  }
  bool is_maximized() override {
    return run_on_main<bool>([this] { return window_ && gtk_window_is_maximized(window_); });
  }
  std::pair<int, int> size() override {
    return run_on_main<std::pair<int, int>>([this] {
      int w = 0, h = 0;
      if (window_) gtk_window_get_size(window_, &w, &h);
      return std::pair{w, h};
    });
  }

  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Main thread: the state to save.
  WindowState current_state() const {
    WindowState s = normal_;
    if (window_) {
      s.maximized = maximized_;
      s.fullscreen = fullscreen_;
      s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
      s.decorated = gtk_window_get_decorated(window_);
    }
    return s;
  }

  void apply(const WindowState& s, bool keep_visible) {
    gtk_window_set_default_size(window_, s.width, s.height);
    normal_.width = s.width;
    normal_.height = s.height;
    if (s.x && s.y && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      gtk_window_move(window_, *s.x, *s.y);
      normal_.x = s.x;
      normal_.y = s.y;
    }
    gtk_window_set_decorated(window_, s.decorated);
    if (s.maximized) gtk_window_maximize(window_);
    if (s.fullscreen) gtk_window_fullscreen(window_);
    hidden_ = !keep_visible && !s.visible;
  }
  bool start_hidden() const { return hidden_; }

  void set_default(int width, int height) {
    normal_.width = width;
    normal_.height = height;
  }

  void on_configure() {
    if (!window_ || maximized_ || fullscreen_) return;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw && (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return;
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (w != normal_.width || h != normal_.height) {
      previous_ = normal_;
      normal_.width = w;
      normal_.height = h;
    }
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      normal_.x = x;
      normal_.y = y;
    }
  }

  void on_state(GdkWindowState state) {
    const bool was = maximized_;
    maximized_ = state & GDK_WINDOW_STATE_MAXIMIZED;
    fullscreen_ = state & GDK_WINDOW_STATE_FULLSCREEN;
    if (maximized_ && !was && previous_.width > 0) {
      // The configure event of the maximize itself may have been taken for a
      // plain resize: keep the size the window had before it.
      int w = 0, h = 0;
      gtk_window_get_size(window_, &w, &h);
      if (w == normal_.width && h == normal_.height) normal_ = previous_;
    }
  }

  void detach() {
    window_ = nullptr;
    view_ = nullptr;
  }

  // Drag state of file drops on the view.
  enum class DragPhase { none, entering, inside, dropping };
  DragPhase drag_phase = DragPhase::none;
  bool leave_pending = false;
  // Where the pointer was at the last motion or at the drop: the data of a drag
  // arrives without a usable position.
  int drag_x = 0;
  int drag_y = 0;

 private:
  Shell::Impl* shell_;
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  WindowState normal_;
  WindowState previous_;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool hidden_ = false;
};

std::shared_ptr<app::Window> Shell::Impl::window(std::string_view label) { return find(label); }

namespace {

// Logical points to the whole logical pixels GTK lays out in, kept in a sane range.
int to_pixels(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

}  // namespace

// A child webview laid over the main window's view. Its widget belongs to
// GTK; it is forgotten when the widget goes (closed, or its window destroyed).
class ChildView final : public app::WebView, public std::enable_shared_from_this<ChildView> {
 public:
  ChildView(Shell::Impl* shell, std::string label, WebKitWebView* view, const app::ViewArea& area)
      : shell_(shell), label_(std::move(label)), view_(view) {
    place(area.x, area.y);
    resize(area.width, area.height);
  }
  std::string label() const override { return label_; }
  Result<void> set_position(double x, double y) override {
    return run_on_main<Result<void>>([self = shared_from_this(), x, y]() -> Result<void> {
      if (!self->view_) return fail("arama görünümü kapalı");
      self->place(x, y);
      gtk_widget_queue_resize(GTK_WIDGET(self->view_));
      return {};
    });
  }
  Result<void> set_size(double width, double height) override {
    return run_on_main<Result<void>>([self = shared_from_this(), width, height]() -> Result<void> {
      if (!self->view_) return fail("arama görünümü kapalı");
      self->resize(width, height);
      gtk_widget_queue_resize(GTK_WIDGET(self->view_));
      return {};
    });
  }
  Result<void> show() override {
    return run_on_main<Result<void>>([self = shared_from_this()]() -> Result<void> {
      if (!self->view_) return fail("arama görünümü kapalı");
      gtk_widget_show(GTK_WIDGET(self->view_));
      return {};
    });
  }
  Result<void> hide() override {
    return run_on_main<Result<void>>([self = shared_from_this()]() -> Result<void> {
      if (!self->view_) return fail("arama görünümü kapalı");
      gtk_widget_hide(GTK_WIDGET(self->view_));
      return {};
    });
  }
  Result<void> close() override {
    return run_on_main<Result<void>>([self = shared_from_this()]() -> Result<void> {
      if (!self->view_) return fail("arama görünümü kapalı");
      gtk_widget_destroy(GTK_WIDGET(self->view_));  // "destroy" forgets it
      return {};
    });
  }

  // Main thread.
  GtkAllocation allocation() const { return GtkAllocation{x_, y_, width_, height_}; }
  WebKitWebView* view() const { return view_; }
  void gone() {
    view_ = nullptr;
    std::lock_guard l(shell_->m);
    auto it = shell_->views.find(label_);
    if (it != shell_->views.end() && it->second.get() == this) shell_->views.erase(it);
  }

 private:
  void place(double x, double y) {
    x_ = to_pixels(x);
    y_ = to_pixels(y);
  }
  void resize(double width, double height) {
    width_ = std::max(1, to_pixels(width));
    height_ = std::max(1, to_pixels(height));
  }
  Shell::Impl* shell_;
  std::string label_;
  WebKitWebView* view_;
  int x_ = 0, y_ = 0, width_ = 1, height_ = 1;
};

std::shared_ptr<app::WebView> Shell::Impl::webview(std::string_view label) {
  std::lock_guard l(m);
  auto it = views.find(std::string(label));
  return it == views.end() ? nullptr : it->second;
}

std::optional<ChildViewState> Shell::Impl::child_view_state(std::string_view label) {
  std::shared_ptr<ChildView> child;
  {
    std::lock_guard l(m);
    auto it = views.find(std::string(label));
    if (it == views.end()) return std::nullopt;
    child = it->second;
  }
  return run_on_main<std::optional<ChildViewState>>([child]() -> std::optional<ChildViewState> {
    WebKitWebView* view = child->view();
    if (!view) return std::nullopt;
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    // The overlay gives each child a window of its own: the position is that window's.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view)))
      (void)gtk_widget_translate_coordinates(GTK_WIDGET(view), parent, 0, 0, &a.x, &a.y);
    const char* uri = webkit_web_view_get_uri(view);
    return ChildViewState{a.x, a.y, a.width, a.height, static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(view))),
                          uri ? uri : ""};
  });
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

namespace {

Shell::Impl* impl_of(gpointer data) { return static_cast<Shell::Impl*>(data); }

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, const char* type, guint status,
             const std::string& csp) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  // Only the window `main` is served; every other view is refused.
  if (!main_view || webkit_uri_scheme_request_get_web_view(request) != main_view) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path ? raw_path : "/";
  if (path.starts_with(bytes_prefix)) {
    auto bytes = bridge ? bridge->take_bytes(std::string_view(path).substr(bytes_prefix.size())) : std::nullopt;
    if (bytes) {
      auto* heap = new app::Bytes(std::move(*bytes));
      GBytes* gb = g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<app::Bytes*>(p); }, heap);
      const gint64 length = static_cast<gint64>(g_bytes_get_size(gb));
      GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
      g_bytes_unref(gb);
      respond(request, stream, length, "application/octet-stream", 200, config.csp);
      g_object_unref(stream);
      return;
    }
  } else if (auto asset = find_asset(path)) {
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    const std::string type(asset->content_type);
    respond(request, stream, static_cast<gint64>(asset->bytes.size()), type.c_str(), 200, config.csp);
    g_object_unref(stream);
    return;
  }
  static const char not_found[] = "Not Found";
  GInputStream* stream = g_memory_input_stream_new_from_data(not_found, sizeof not_found - 1, nullptr);
  respond(request, stream, sizeof not_found - 1, "text/plain; charset=utf-8", 404, config.csp);
  g_object_unref(stream);
}

namespace {

struct ViewLink {
  Shell::Impl* shell;
  std::shared_ptr<WindowImpl> window;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = impl_of(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) return FALSE;  // our own pages
  // Everything else stays out of the window; links of the allowed schemes go to the desktop.
  webkit_policy_decision_ignore(decision);
  const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (link) {
    const std::string scheme = scheme_of(uri);
    for (const auto& allowed : shell->opener_schemes) {
      if (scheme == allowed) {
        (void)shell->opener_impl->open_url(uri);
        break;
      }
    }
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }  // no new windows

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* shell = impl_of(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (shell->bridge) shell->bridge->new_page();
  if (shell->page_load) shell->page_load();
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_reload(view);
}

// The view asks to be closed (an automation session ending, say): its window
// closes as when the user closes it, states saved; the main window's going
// ends the application.
void on_view_close(WebKitWebView* view, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = impl_of(data);
  if (!shell->main_view || !shell->bridge) return;
  const char* uri = webkit_web_view_get_uri(shell->main_view);
  if (!uri || !is_app_uri(uri)) return;  // only our own page may call
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  if (text) {
    shell->bridge->on_message(text);
    g_free(text);
  }
}

// File drops: a drag from outside the application is handled here, so that it
// reaches the page as paths and never navigates the view; drags inside the
// page stay WebKit's.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool external_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  if (!external_file_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  auto& w = *link->window;
  w.leave_pending = false;
  w.drag_x = x;
  w.drag_y = y;
  if (w.drag_phase == WindowImpl::DragPhase::none) {
    w.drag_phase = WindowImpl::DragPhase::entering;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (w.drag_phase == WindowImpl::DragPhase::inside) {
    link->shell->bridge->drag("over", {}, x, y);
  }
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  auto& w = *link->window;
  if (w.drag_phase == WindowImpl::DragPhase::none || w.drag_phase == WindowImpl::DragPhase::dropping) return;
  // GTK sends a leave right before a drop: decide once the drop had its chance.
  w.leave_pending = true;
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* l = static_cast<ViewLink*>(d);
        auto& win = *l->window;
        if (win.leave_pending && win.drag_phase != WindowImpl::DragPhase::dropping) {
          win.leave_pending = false;
          win.drag_phase = WindowImpl::DragPhase::none;
          l->shell->bridge->drag("leave", {}, 0, 0);
        }
        return G_SOURCE_REMOVE;
      },
      link);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  if (!external_file_drag(context)) return FALSE;
  link->window->leave_pending = false;
  link->window->drag_x = x;
  link->window->drag_y = y;
  link->window->drag_phase = WindowImpl::DragPhase::dropping;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  auto& w = *link->window;
  if (w.drag_phase != WindowImpl::DragPhase::entering && w.drag_phase != WindowImpl::DragPhase::dropping) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  if (w.drag_phase == WindowImpl::DragPhase::entering) {
    w.drag_phase = WindowImpl::DragPhase::inside;
    link->shell->bridge->drag("enter", paths, w.drag_x, w.drag_y);
  } else {
    w.drag_phase = WindowImpl::DragPhase::none;
    link->shell->bridge->drag("drop", paths, w.drag_x, w.drag_y);
    gtk_drag_finish(context, TRUE, FALSE, time);
  }
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<ViewLink*>(data)->window->on_configure();
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<ViewLink*>(data)->window->on_state(event->new_window_state);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  link->shell->save_states();
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  const std::string label = link->window->label();
  const bool main = label == "main";
  link->shell->forget(label);
  if (main && !link->shell->quitting) {
    link->shell->quitting = true;
    gtk_main_quit();
  }
}

GtkWidget* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = impl_of(data);
  return shell->main_view ? GTK_WIDGET(shell->main_view) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = impl_of(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), shell);
}

// The child view shows outside pages only: https, or http on this computer.
bool child_may_load(const std::string& uri) {
  const std::string scheme = scheme_of(uri);
  return scheme == "https" || (scheme == "http" && http::is_loopback_url(uri)) || uri == "about:blank";
}

gboolean on_child_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (child_may_load(raw ? raw : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_child_destroy(GtkWidget*, gpointer data) { static_cast<std::shared_ptr<ChildView>*>(data)->get()->gone(); }

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  auto* child = static_cast<std::shared_ptr<ChildView>*>(g_object_get_data(G_OBJECT(widget), "zelvo-child"));
  if (!child) return FALSE;
  *allocation = (*child)->allocation();
  return TRUE;
}

// Wires the window-level signals and registers the window.
std::shared_ptr<WindowImpl> adopt(Shell::Impl* shell, const std::string& label, GtkWindow* window, WebKitWebView* view) {
  auto impl = std::make_shared<WindowImpl>(shell, label, window, view);
  auto* link = new ViewLink{shell, impl};
  g_object_set_data_full(G_OBJECT(window), "zelvo-link", link, [](gpointer p) { delete static_cast<ViewLink*>(p); });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), link);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), link);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), link);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), link);
  std::lock_guard l(shell->m);
  shell->windows[label] = impl;
  return impl;
}

}  // namespace

Result<std::shared_ptr<app::WebView>> Shell::Impl::add_child_view(const std::string& label, const std::string& url,
                                                                  const app::ViewArea& area) {
  if (!main_overlay) return fail("ana pencere görünüm barındıramıyor");
  if (label.empty()) return fail("görünüm adı boş");
  {
    std::lock_guard l(m);
    if (views.contains(label) || windows.contains(label) || login_windows.contains(label))
      return fail(fmt::format("{} adlı görünüm zaten var", label));
  }
  // A context and a content manager of its own: no custom scheme, no bridge, nothing kept on disk.
  WebKitWebContext* own = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", own, "user-content-manager", content, nullptr));
  g_object_unref(own);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);

  auto child = std::make_shared<ChildView>(this, label, view, area);
  auto* holder = new std::shared_ptr<ChildView>(child);
  g_object_set_data_full(G_OBJECT(view), "zelvo-child", holder,
                         [](gpointer p) { delete static_cast<std::shared_ptr<ChildView>*>(p); });
  g_signal_connect(view, "destroy", G_CALLBACK(on_child_destroy), holder);
  {
    std::lock_guard l(m);
    views[label] = child;
  }
  gtk_overlay_add_overlay(main_overlay, GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  return std::static_pointer_cast<app::WebView>(child);
}

Result<std::shared_ptr<app::WebView>> WindowImpl::add_child_webview(const std::string& label, const std::string& url,
                                                                    const app::ViewArea& area) {
  return run_on_main<Result<std::shared_ptr<app::WebView>>>([this, label, url, area]() -> Result<std::shared_ptr<app::WebView>> {
    if (!window_) return fail("pencere kapalı");
    if (label_ != "main") return fail("bu pencere görünüm barındıramıyor");
    return shell_->add_child_view(label, url, area);
  });
}

// A login window: an outside site in a web context of its own that keeps
// nothing on disk, with its own User-Agent and navigation filter, and no
// bridge (its content manager has no script-message handler). Its callbacks
// run on the main thread and are let go when the window is destroyed.
class LoginWindowImpl final : public app::LoginWindow, public std::enable_shared_from_this<LoginWindowImpl> {
 public:
  LoginWindowImpl(Shell::Impl* shell, app::LoginWindowSpec spec) : shell_(shell), spec_(std::move(spec)) {}
  // The context outlives the window until the last holder lets go (a cookie
  // read may still be under way); it is released on the main thread.
  ~LoginWindowImpl() override {
    if (WebKitWebContext* context = std::exchange(context_, nullptr)) post_main([context] { g_object_unref(context); });
  }

  std::string label() const override { return spec_.label; }
  Result<void> focus() override {
    return run_on_main<Result<void>>([self = shared_from_this()]() -> Result<void> {
      if (!self->window_) return fail("pencere kapalı");
      gtk_window_present(self->window_);
      return {};
    });
  }
  Result<void> load(const std::string& url) override {
    return run_on_main<Result<void>>([self = shared_from_this(), url]() -> Result<void> {
      if (!self->view_) return fail("pencere kapalı");
      webkit_web_view_load_uri(self->view_, url.c_str());
      return {};
    });
  }
  Result<std::vector<app::WindowCookie>> cookies(const std::string& url) override;
  Result<void> close() override {
    return run_on_main<Result<void>>([self = shared_from_this()]() -> Result<void> {
      if (!self->window_) return fail("pencere kapalı");
      gtk_widget_destroy(GTK_WIDGET(self->window_));
      return {};
    });
  }

  // Main thread.
  Result<void> create();
  bool allows(const std::string& url) const { return spec_.allow_navigation && spec_.allow_navigation(url); }
  void finished(const std::string& url) const {
    if (spec_.on_page_finished) spec_.on_page_finished(url);
  }
  void destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    {
      std::lock_guard l(shell_->m);
      auto it = shell_->login_windows.find(spec_.label);
      if (it != shell_->login_windows.end() && it->second.get() == this) shell_->login_windows.erase(it);
    }
    auto notice = std::move(spec_.on_destroyed);
    spec_.on_destroyed = {};
    spec_.on_page_finished = {};
    spec_.allow_navigation = {};
    if (notice) notice();
  }
  WebKitWebView* view() const { return view_; }

 private:
  Shell::Impl* shell_;
  app::LoginWindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
};

namespace {

LoginWindowImpl* login_of(gpointer data) { return static_cast<std::shared_ptr<LoginWindowImpl>*>(data)->get(); }

const char* navigation_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Every navigation (redirects included) and every new window goes through the
// filter; an allowed new window opens in the login window itself.
gboolean on_login_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  const char* raw = navigation_uri(decision);
  const std::string uri = raw ? raw : "";
  const bool allowed = login_of(data)->allows(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && allowed) webkit_web_view_load_uri(view, uri.c_str());
  return TRUE;
}

void on_login_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  login_of(data)->finished(uri ? uri : "");
}

void on_login_destroy(GtkWidget*, gpointer data) { login_of(data)->destroyed(); }

}  // namespace

Result<void> LoginWindowImpl::create() {
  context_ = webkit_web_context_new_ephemeral();
  for (const auto& [pem, hosts] : shell_->test_certificates) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!certificate) {
      std::string why = error ? error->message : "sertifika okunamadı";
      if (error) g_error_free(error);
      g_object_unref(context_);
      context_ = nullptr;
      return fail(why);
    }
    for (const auto& host : hosts) webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
    g_object_unref(certificate);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_user_agent(settings, spec_.user_agent.empty() ? nullptr : spec_.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_default_size(window_, spec_.width, spec_.height);
  if (spec_.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The window's data holds the window object until GTK lets go of it.
  auto* holder = new std::shared_ptr<LoginWindowImpl>(shared_from_this());
  g_object_set_data_full(G_OBJECT(window_), "zelvo-login", holder,
                         [](gpointer p) { delete static_cast<std::shared_ptr<LoginWindowImpl>*>(p); });
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_login_policy), holder);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_login_load), holder);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_login_destroy), holder);
  webkit_web_view_load_uri(view_, spec_.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Result<std::vector<app::WindowCookie>> LoginWindowImpl::cookies(const std::string& url) {
  if (on_main_thread()) return fail("çerezler ana iş parçacığında beklenemez");
  using Answer = Result<std::vector<app::WindowCookie>>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  post_main([self = shared_from_this(), url, promise] {
    if (!self->view_ || !self->context_) {
      promise->set_value(fail("pencere kapalı"));
      return;
    }
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(self->context_);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data);
    auto* pending = new std::shared_ptr<std::promise<Answer>>(promise);
    webkit_cookie_manager_get_cookies(
        manager, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          std::unique_ptr<std::shared_ptr<std::promise<Answer>>> answer(static_cast<std::shared_ptr<std::promise<Answer>>*>(p));
          GError* error = nullptr;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          if (error) {
            std::string why = error->message ? error->message : "çerezler okunamadı";
            g_error_free(error);
            (*answer)->set_value(fail(why));
            return;
          }
          std::vector<app::WindowCookie> cookies;
          for (GList* item = list; item; item = item->next) {
            auto* cookie = static_cast<SoupCookie*>(item->data);
            const char* name = soup_cookie_get_name(cookie);
            const char* value = soup_cookie_get_value(cookie);
            cookies.push_back({name ? name : "", value ? value : ""});
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*answer)->set_value(std::move(cookies));
        },
        pending);
  });
  return future.get();
}

std::shared_ptr<app::LoginWindow> Shell::Impl::login_window(std::string_view label) {
  std::lock_guard l(m);
  auto it = login_windows.find(std::string(label));
  return it == login_windows.end() ? nullptr : it->second;
}

Result<std::shared_ptr<app::LoginWindow>> Shell::Impl::open_login_window(app::LoginWindowSpec spec) {
  return run_on_main<Result<std::shared_ptr<app::LoginWindow>>>(
      [this, spec = std::move(spec)]() mutable -> Result<std::shared_ptr<app::LoginWindow>> {
        if (spec.label.empty()) return fail("pencere adı boş");
        if (label_taken(spec.label)) return fail(fmt::format("{} penceresi zaten açık", spec.label));
        const std::string label = spec.label;
        auto window = std::make_shared<LoginWindowImpl>(this, std::move(spec));
        {
          std::lock_guard l(m);
          login_windows[label] = window;
        }
        if (auto made = window->create(); !made) {
          std::lock_guard l(m);
          login_windows.erase(label);
          return fail(made.error());
        }
        return std::static_pointer_cast<app::LoginWindow>(window);
      });
}

Result<void> Shell::Impl::trust_login_certificate_for_tests(const std::string& pem, const std::vector<std::string>& hosts) {
  if (!options.automation) return fail("yalnızca sınama oturumunda");
  return run_on_main<Result<void>>([this, pem, hosts]() -> Result<void> {
    test_certificates.emplace_back(pem, hosts);
    return {};
  });
}

Result<void> Shell::Impl::create_main(const WindowSpec& spec) {
  context = webkit_web_context_new();
  // One page of the application's own, served with no-store: no back/forward
  // page cache and no browser-sized memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context, std::string(app_scheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { impl_of(data)->serve(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string shim(embedded::bridge_js());
  const std::string allow = fmt::format("{}/*", app_origin);
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::zelvo", G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content, "zelvo"))
    return fail("the command bridge could not be registered");

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                            "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  main_view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);
  // The page is painted in the web process into one shared picture that the
  // window draws: no GL compositor, with its context, layer textures and tile
  // buffers, idles beside it. The interface uses nothing that needs one (no
  // WebGL, 3D transforms or video).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  // The page's load starts the web process: first, so that it starts while
  // the window is put together and the start-up hook runs.
  webkit_web_view_load_uri(view, fmt::format("{}/{}", app_origin, spec.url).c_str());

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The page fills the window; child webviews are laid over it at their own areas.
  main_overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(main_overlay), GTK_WIDGET(view));
  g_signal_connect(main_overlay, "get-child-position", G_CALLBACK(on_child_position), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_overlay));

  auto impl = adopt(this, spec.label, window, view);
  impl->set_default(spec.width, spec.height);
  if (spec.file_drop) {
    auto* link = static_cast<ViewLink*>(g_object_get_data(G_OBJECT(window), "zelvo-link"));
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), link);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), link);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), link);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), link);
  }
  if (spec.maximized) gtk_window_maximize(window);
  if (spec.fullscreen) gtk_window_fullscreen(window);
  if (store) {
    // The main window always shows, whatever was saved: a hidden main window has no way back.
    if (auto saved = store->load(spec.label)) impl->apply(*saved, true);
  }
  return {};
}

Result<std::shared_ptr<ShellWindow>> Shell::Impl::open_window(const WindowRequest& request) {
  return run_on_main<Result<std::shared_ptr<ShellWindow>>>([this, request]() -> Result<std::shared_ptr<ShellWindow>> {
    if (request.label.empty()) return fail("pencere adı boş");
    if (label_taken(request.label)) return fail(fmt::format("{} penceresi zaten açık", request.label));
    WebKitWebContext* own = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", own, nullptr));
    g_object_unref(own);
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, request.title.c_str());
    gtk_window_set_default_size(window, request.width, request.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    auto impl = adopt(this, request.label, window, view);
    impl->set_default(request.width, request.height);
    bool hidden = false;
    if (store) {
      if (auto saved = store->load(request.label)) {
        impl->apply(*saved, false);
        hidden = impl->start_hidden();
      }
    }
    if (!request.url.empty()) webkit_web_view_load_uri(view, request.url.c_str());
    if (hidden) {
      gtk_widget_show(GTK_WIDGET(view));
    } else {
      gtk_widget_show_all(GTK_WIDGET(window));
    }
    return std::static_pointer_cast<ShellWindow>(impl);
  });
}

// Builder.

ShellBuilder::ShellBuilder() : parts_(std::make_unique<Parts>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::plugin_opener(std::unique_ptr<Opener> opener) {
  parts_->opener = opener ? std::move(opener) : make_gio_opener();
  return *this;
}
ShellBuilder& ShellBuilder::plugin_notifications(std::unique_ptr<DesktopNotifier> notifier) {
  parts_->notifier = notifier ? std::move(notifier) : make_libnotify_notifier(std::string(app_name()));
  return *this;
}
ShellBuilder& ShellBuilder::plugin_dialogs() {
  parts_->dialogs = true;
  return *this;
}
ShellBuilder& ShellBuilder::plugin_window_state(std::vector<std::string> deny) {
  parts_->window_state = true;
  parts_->deny = std::move(deny);
  return *this;
}
ShellBuilder& ShellBuilder::setup(std::function<void(const std::shared_ptr<app::AppHandle>&)> hook) {
  parts_->setup = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_page_load(std::function<void()> hook) {
  parts_->page_load = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_first_answer(std::function<void()> hook) {
  parts_->first_answer = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::manage(std::shared_ptr<void> state) {
  parts_->state = std::move(state);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(Bridge::Handler handler) {
  parts_->handler = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::options(ShellOptions options) {
  parts_->options = options;
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(ShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  main_thread() = std::this_thread::get_id();
  set_default_window_icon();
  const WindowSpec* spec = config.window("main");
  if (!spec) return fail("the configuration has no window `main`");
  const WindowSpec main_spec = *spec;

  std::unique_ptr<Shell> shell(new Shell());
  auto impl = std::make_shared<Shell::Impl>();
  shell->impl_ = impl;
  impl->config = std::move(config);
  impl->options = parts_->options;
  impl->state = std::move(parts_->state);
  impl->page_load = std::move(parts_->page_load);
  impl->opener_impl = parts_->opener ? std::move(parts_->opener) : make_gio_opener();
  impl->notifier_impl = parts_->notifier ? std::move(parts_->notifier) : make_libnotify_notifier(std::string(app_name()));
  Shell::Impl* raw = impl.get();
  // Dialogs open on their own, attached to no window.
  impl->dialogs_impl = make_gtk_dialogs();
  if (parts_->window_state) {
    if (auto dir = config_dir()) impl->store = std::make_unique<WindowStateStore>(*dir / window_state_file, parts_->deny);
  }
  if (const Capability* cap = impl->config.capability_for("main")) impl->opener_schemes = cap->opener_schemes;

  std::weak_ptr<Shell::Impl> weak = impl;
  impl->bridge = Bridge::create(
      parts_->handler, [](std::function<void()> work) { post_main(std::move(work)); },
      [weak](const std::string& js) {
        auto self = weak.lock();
        if (self && self->main_view)
          webkit_web_view_evaluate_javascript(self->main_view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
      });
  impl->bridge->set_app(std::static_pointer_cast<app::AppHandle>(impl));
  impl->bridge->set_notifier(impl->notifier_impl.get());
  if (parts_->first_answer) {
    // A script evaluated after the answer's batch finishes after it: its
    // completion is the moment the page has run the answer.
    auto hook = std::make_shared<std::function<void()>>(std::move(parts_->first_answer));
    impl->bridge->set_answer_observer([weak, hook] {
      auto self = weak.lock();
      if (!self || !self->main_view || !*hook) return;
      webkit_web_view_evaluate_javascript(
          self->main_view, "0", 1, nullptr, nullptr, nullptr,
          [](GObject*, GAsyncResult*, gpointer data) {
            auto* pending = static_cast<std::shared_ptr<std::function<void()>>*>(data);
            if (**pending) {
              auto run = std::move(**pending);
              **pending = nullptr;
              run();
            }
            delete pending;
          },
          new std::shared_ptr<std::function<void()>>(hook));
    });
  }

  if (auto r = impl->create_main(main_spec); !r) return fail(r.error());

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, [](gpointer data) -> gboolean {
      impl_of(data)->quit();
      return G_SOURCE_CONTINUE;
    }, raw);
  }
  if (parts_->setup) parts_->setup(std::static_pointer_cast<app::AppHandle>(impl));
  // Shown after the hook: a window the hook maximizes is mapped so at once,
  // and the page is laid out once at its size.
  if (auto main = impl->find(main_spec.label); main && main->gtk()) gtk_widget_show_all(GTK_WIDGET(main->gtk()));
  return shell;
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
