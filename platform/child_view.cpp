/*
 * Creates the web views laid over the main window, limits where they may navigate and reports
 * their place and address. The shell's map and a holder attached to the widget share ownership of
 * the ChildView object, while GTK owns the widget. The overlay reads the wanted area through the
 * holder during layout, and the widget's destroy signal clears the object's view pointer and its
 * map entry. The shell's mutex covers the maps and is released before GTK work, because the
 * destroy path locks it too.
 */
#include "platform/child_view.h"

#include <fmt/format.h>

#include "base/http.h"

namespace zelvo::platform {

namespace {

// The child view shows outside pages only: https, or http on this computer.
bool child_may_load(const std::string& uri) {
  const std::string scheme = scheme_of(uri);
  return scheme == "https" || (scheme == "http" && http::is_loopback_url(uri)) || uri == "about:blank";
}

// TRUE means the decision has been made here; FALSE leaves it to WebKit's default, which lets an
// allowed navigation go on. Requests for a new window are refused whatever their address, and
// response decisions are not judged here.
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

// The holder's reference keeps the object alive while gone() erases the map's reference.
void on_child_destroy(GtkWidget*, gpointer data) { static_cast<std::shared_ptr<ChildView>*>(data)->get()->gone(); }

}  // namespace

gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  // Widgets without the holder are not child views; FALSE leaves them to the overlay's own
  // placement.
  auto* child = static_cast<std::shared_ptr<ChildView>*>(g_object_get_data(G_OBJECT(widget), "zelvo-child"));
  if (!child) return FALSE;
  *allocation = (*child)->allocation();
  return TRUE;
}

std::optional<ChildViewState> Shell::Impl::child_view_state(std::string_view label) {
  std::shared_ptr<ChildView> child;
  {
    std::lock_guard l(m);
    auto it = views.find(std::string(label));
    if (it == views.end()) return std::nullopt;
    // The shared pointer is copied so that the lock ends before the wait for the main thread. Held
    // across it, the lock could deadlock with gone(), which takes the same mutex there.
    child = it->second;
  }
  return run_on_main<std::optional<ChildViewState>>([child]() -> std::optional<ChildViewState> {
    // The widget may have been destroyed since the lookup, so the pointer is tested again on the
    // main thread.
    WebKitWebView* view = child->view();
    if (!view) return std::nullopt;
    GtkAllocation a{};
    // Width and height are kept from the allocation, while the position is replaced by the view's
    // origin in its parent's coordinates.
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    // The overlay gives each child a window of its own: the position is that window's.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view)))
      (void)gtk_widget_translate_coordinates(GTK_WIDGET(view), parent, 0, 0, &a.x, &a.y);
    const char* uri = webkit_web_view_get_uri(view);
    return ChildViewState{a.x, a.y, a.width, a.height, static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(view))),
                          uri ? uri : ""};
  });
}

Result<std::shared_ptr<commands::WebView>> Shell::Impl::add_child_view(const std::string& label, const std::string& url,
                                                                       const commands::ViewArea& area) {
  if (!main_overlay) return fail("ana pencere görünüm barındıramıyor");
  if (label.empty()) return fail("görünüm adı boş");
  {
    std::lock_guard l(m);
    // One name space covers child views, windows and login windows, so a label in any of the three
    // maps is refused.
    if (views.contains(label) || windows.contains(label) || login_windows.contains(label))
      return fail(fmt::format("{} adlı görünüm zaten var", label));
  }
  // A context and a content manager of its own: no custom scheme, no bridge, nothing kept on disk.
  WebKitWebContext* own = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", own, "user-content-manager", content, nullptr));
  // The view holds its own references to both objects, so these can go at once.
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
  // The holder is freed with the view object, after its destroy signal, so the signal handler and
  // the layout callback can use it as a plain pointer.
  auto* holder = new std::shared_ptr<ChildView>(child);
  g_object_set_data_full(G_OBJECT(view), "zelvo-child", holder,
                         [](gpointer p) { delete static_cast<std::shared_ptr<ChildView>*>(p); });
  g_signal_connect(view, "destroy", G_CALLBACK(on_child_destroy), holder);
  {
    std::lock_guard l(m);
    views[label] = child;
  }
  // The holder is already attached here, so layout finds the requested area instead of falling
  // back to the overlay's default placement.
  gtk_overlay_add_overlay(main_overlay, GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  return std::static_pointer_cast<commands::WebView>(child);
}

}  // namespace zelvo::platform
