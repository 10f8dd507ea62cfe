// A top-level window of the shell (the main window and the windows opened
// for pages), with the state it saves, the drag state of file drops, and the
// signals that keep both. Internal to platform/.
#pragma once

#include <gdk/gdkx.h>

#include <memory>
#include <string>

#include "platform/shell_impl.h"

namespace zelvo::platform {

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
  Result<std::shared_ptr<commands::WebView>> add_child_webview(const std::string& label, const std::string& url,
                                                               const commands::ViewArea& area) override;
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

// What a window's signal handlers get: the shell and the window.
struct ViewLink {
  Shell::Impl* shell;
  std::shared_ptr<WindowImpl> window;
};

// Wires the window-level signals and registers the window.
std::shared_ptr<WindowImpl> adopt(Shell::Impl* shell, const std::string& label, GtkWindow* window, WebKitWebView* view);

}  // namespace zelvo::platform
