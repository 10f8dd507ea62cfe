// A child webview laid over the main window's view (the embedded web search),
// in a web context of its own. Internal to platform/.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "platform/shell_impl.h"

namespace zelvo::platform {

// Logical points to the whole logical pixels GTK lays out in, kept in a sane range.
inline int to_pixels(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

// A child webview laid over the main window's view. Its widget belongs to
// GTK; it is forgotten when the widget goes (closed, or its window destroyed).
class ChildView final : public commands::WebView, public std::enable_shared_from_this<ChildView> {
 public:
  ChildView(Shell::Impl* shell, std::string label, WebKitWebView* view, const commands::ViewArea& area)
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

// The overlay's "get-child-position": a child view lies at its own area.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer);

}  // namespace zelvo::platform
