/*
 * Opens outside sign-in pages in GTK windows whose navigation is filtered, and reads their cookies
 * for callers on other threads. open_login_window() works on the main thread: it enters the window
 * in login_windows under its label, then create() builds the web context, view and window and
 * starts the first load. From then on, WebKit and GTK signals reach the LoginWindowImpl through
 * one shared_ptr kept on the heap. Test certificates have to be added before a window is opened,
 * since they are read in create().
 */
#include "platform/login_window.h"

#include <libsoup/soup.h>

#include <fmt/format.h>

namespace zelvo::platform {

namespace {

// `data` must be the heap shared_ptr made in create(), not the object itself.
LoginWindowImpl* login_of(gpointer data) { return static_cast<std::shared_ptr<LoginWindowImpl>*>(data)->get(); }

const char* navigation_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Every navigation (redirects included) and every new window goes through the
// filter; an allowed new window opens in the login window itself.
gboolean on_login_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // Other decisions, such as those about responses, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  const char* raw = navigation_uri(decision);
  const std::string uri = raw ? raw : "";
  // With no filter in the spec, allows() answers false, so every address is refused, the first
  // page included.
  const bool allowed = login_of(data)->allows(uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  // This load raises a navigation decision of its own, so the address of an allowed new window
  // passes the filter twice.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && allowed) webkit_web_view_load_uri(view, uri.c_str());
  return TRUE;
}

void on_login_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // WebKit reports FINISHED after a failed load too, so on_page_finished is no proof that the page
  // arrived.
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  login_of(data)->finished(uri ? uri : "");
}

// destroyed() drops the map's reference to the object it runs on; the holder, freed only when the
// GTK window is finalized, keeps that object alive meanwhile.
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
      // Cleared so that the destructor does not release the context a second time.
      context_ = nullptr;
      return fail(why);
    }
    // Each exception covers one certificate and one host: a certificate listed with two hosts
    // makes two calls, and other hosts keep the normal check.
    for (const auto& host : hosts) webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
    g_object_unref(certificate);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // A null User-Agent selects WebKit's default one.
  webkit_settings_set_user_agent(settings, spec_.user_agent.empty() ? nullptr : spec_.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_default_size(window_, spec_.width, spec_.height);
  if (spec_.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The window now owns the view; view_ is a plain pointer, which destroyed() must reset.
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
  // Comes after the handlers are connected, so that the first address is filtered as well.
  webkit_web_view_load_uri(view_, spec_.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Result<std::vector<commands::WindowCookie>> LoginWindowImpl::cookies(const std::string& url) {
  // The wait below would block the very loop that has to run the posted work, and never end.
  if (on_main_thread()) return fail("çerezler ana iş parçacığında beklenemez");
  using Answer = Result<std::vector<commands::WindowCookie>>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  post_main([self = shared_from_this(), url, promise] {
    // Checked here, not before posting, because the window may be destroyed while the work is
    // queued.
    if (!self->view_ || !self->context_) {
      promise->set_value(fail("pencere kapalı"));
      return;
    }
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(self->context_);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data);
    // The C callback cannot capture, so its share of the promise travels through the user data
    // pointer.
    auto* pending = new std::shared_ptr<std::promise<Answer>>(promise);
    webkit_cookie_manager_get_cookies(
        manager, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          // Takes ownership at once, so that both the error return and the normal end free the
          // share.
          std::unique_ptr<std::shared_ptr<std::promise<Answer>>> answer(static_cast<std::shared_ptr<std::promise<Answer>>*>(p));
          GError* error = nullptr;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          if (error) {
            std::string why = error->message ? error->message : "çerezler okunamadı";
            g_error_free(error);
            (*answer)->set_value(fail(why));
            return;
          }
          std::vector<commands::WindowCookie> cookies;
          for (GList* item = list; item; item = item->next) {
            auto* cookie = static_cast<SoupCookie*>(item->data);
            const char* name = soup_cookie_get_name(cookie);
            const char* value = soup_cookie_get_value(cookie);
            cookies.push_back({name ? name : "", value ? value : ""});
          }
          // The list and its cookies belong to the caller; names and values were copied into
          // strings above.
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          (*answer)->set_value(std::move(cookies));
        },
        pending);
  });
  return future.get();
}

std::shared_ptr<commands::LoginWindow> Shell::Impl::login_window(std::string_view label) {
  // The shared_ptr is copied under the lock, so the object outlives a window closed right
  // afterwards; its methods then answer with an error.
  std::lock_guard l(m);
  auto it = login_windows.find(std::string(label));
  return it == login_windows.end() ? nullptr : it->second;
}

Result<std::shared_ptr<commands::LoginWindow>> Shell::Impl::open_login_window(commands::LoginWindowSpec spec) {
  return run_on_main<Result<std::shared_ptr<commands::LoginWindow>>>(
      [this, spec = std::move(spec)]() mutable -> Result<std::shared_ptr<commands::LoginWindow>> {
        if (spec.label.empty()) return fail("pencere adı boş");
        if (label_taken(spec.label)) return fail(fmt::format("{} penceresi zaten açık", spec.label));
        // Copied because the spec is moved away on the next line, while the label is still needed
        // for the map.
        const std::string label = spec.label;
        auto window = std::make_shared<LoginWindowImpl>(this, std::move(spec));
        {
          // The lock ends before create(), as destroyed() takes the same mutex.
          std::lock_guard l(m);
          login_windows[label] = window;
        }
        if (auto made = window->create(); !made) {
          std::lock_guard l(m);
          // No GTK window exists after a failed create(), so no destroy signal would remove this
          // entry.
          login_windows.erase(label);
          return fail(made.error());
        }
        return std::static_pointer_cast<commands::LoginWindow>(window);
      });
}

Result<void> Shell::Impl::trust_login_certificate_for_tests(const std::string& pem, const std::vector<std::string>& hosts) {
  if (!options.automation) return fail("yalnızca sınama oturumunda");
  return run_on_main<Result<void>>([this, pem, hosts]() -> Result<void> {
    // Added on the main thread, where create() reads the list without a lock. The PEM text is not
    // parsed here: a bad one makes later openings fail.
    test_certificates.emplace_back(pem, hosts);
    return {};
  });
}

}  // namespace zelvo::platform
