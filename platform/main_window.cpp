// The main window: the page's view with the bridge's shim and message
// handler, its navigation policy, file drops, automation, and the window
// around it.
#include <fmt/format.h>

#include "platform/assets.h"
#include "platform/child_view.h"
#include "platform/embedded.h"
#include "platform/shell_window.h"

namespace zelvo::platform {

namespace {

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


void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* shell = impl_of(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (shell->bridge) shell->bridge->new_page();
  if (shell->page_load) shell->page_load();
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

}  // namespace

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

}  // namespace zelvo::platform
