/*
 * Ties GTK top-level windows to the shell's records of them and opens further windows on request.
 * adopt() creates the record, connects the signals and registers the window under its label; from
 * then on the handlers pass size and state changes to it. Closing runs in two steps: the delete
 * event saves the states while the window still exists, then destroy removes the record and, for
 * `main`, ends the main loop. Work asked for from other threads is run on the main thread.
 */
#include "platform/shell_window.h"

#include <fmt/format.h>

namespace zelvo::platform {

namespace {

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<ViewLink*>(data)->window->on_configure();
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<ViewLink*>(data)->window->on_state(event->new_window_state);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  // Saved here because by the time of destroy the record is forgotten and its window pointer
  // cleared, leaving nothing to read.
  link->shell->save_states();
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  const std::string label = link->window->label();
  const bool main = label == "main";
  // Whoever still holds the window afterwards gets the "closed" failure from its methods, since
  // forget() also detaches the record.
  link->shell->forget(label);
  // When quit() has already set the flag, the loop is ending and must not be told to quit again.
  if (main && !link->shell->quitting) {
    link->shell->quitting = true;
    gtk_main_quit();
  }
}

}  // namespace

std::shared_ptr<WindowImpl> adopt(Shell::Impl* shell, const std::string& label, GtkWindow* window, WebKitWebView* view) {
  auto impl = std::make_shared<WindowImpl>(shell, label, window, view);
  auto* link = new ViewLink{shell, impl};
  // The window owns the link and deletes it with its data, so the pointer given to the handlers
  // below stays valid as long as they can fire.
  g_object_set_data_full(G_OBJECT(window), "zelvo-link", link, [](gpointer p) { delete static_cast<ViewLink*>(p); });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), link);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), link);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), link);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), link);
  std::lock_guard l(shell->m);
  // Replaces any record with the same label, so callers check label_taken() first.
  shell->windows[label] = impl;
  return impl;
}

Result<std::shared_ptr<commands::WebView>> WindowImpl::add_child_webview(const std::string& label,
                                                                         const std::string& url,
                                                                         const commands::ViewArea& area) {
  return run_on_main<Result<std::shared_ptr<commands::WebView>>>(
      [this, label, url, area]() -> Result<std::shared_ptr<commands::WebView>> {
        // Checked inside the posted work, since the pointer is cleared on the main thread and
        // could change before the work runs.
        if (!window_) return fail("pencere kapalı");
        if (label_ != "main") return fail("bu pencere görünüm barındıramıyor");
        return shell_->add_child_view(label, url, area);
      });
}

// The caller must not hold the shell's mutex: label_taken() and adopt() lock it, and it is not
// recursive.
Result<std::shared_ptr<ShellWindow>> Shell::Impl::open_window(const WindowRequest& request) {
  return run_on_main<Result<std::shared_ptr<ShellWindow>>>([this, request]() -> Result<std::shared_ptr<ShellWindow>> {
    if (request.label.empty()) return fail("pencere adı boş");
    if (label_taken(request.label)) return fail(fmt::format("{} penceresi zaten açık", request.label));
    WebKitWebContext* own = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", own, nullptr));
    // The view holds its own reference to the context, which now lives as long as the view does.
    g_object_unref(own);
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, request.title.c_str());
    gtk_window_set_default_size(window, request.width, request.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    auto impl = adopt(this, request.label, window, view);
    // Gives the record a size before any configure event. A saved state then overrides it: a
    // request for 900x700 with 1200x800 saved opens at 1200x800.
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
      // Only the view is shown, so that showing the window later is enough to bring up its page.
      gtk_widget_show(GTK_WIDGET(view));
    } else {
      gtk_widget_show_all(GTK_WIDGET(window));
    }
    return std::static_pointer_cast<ShellWindow>(impl);
  });
}

}  // namespace zelvo::platform
