// The web portals entered through e-Devlet: the login through the login
// window, the session's status and logout, and the allow-listed forwarding of
// calls, pages and downloads.
//
// One lock over the map `portals` serves all three portals: every forwarded
// request, status and logout holds it for its whole run (pacing and throttle
// waits included; a download lets it go before filing). A login holds no lock
// while the user works in the window, only to put the new client in.
#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "app_state.h"
#include "commands/command.h"
#include "documents/store.h"
#include "downloads.h"
#include "portal_logins.h"
#include "uyap/download.h"
#include "uyap/uyap.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::LoginWindow;
using commands::LoginWindowSpec;
using commands::ok_null;
using commands::Outcome;
using commands::WindowCookie;

namespace {

using PortalMap = std::map<std::string, std::shared_ptr<uyap::UyapClient>>;

constexpr auto callback_pause = std::chrono::milliseconds(1500);

using AllowList = std::vector<std::string> PortalSpec::*;

// The portal's descriptor once `asked` is on the allow-list named; the unknown
// portal or the refused request as its sentence.
Result<PortalSpec> allowed_spec(const std::string& portal, AllowList list, const std::string& asked) {
  auto spec = portal_spec(portal, portal_setup().hosts);
  if (!spec) return spec;
  const auto& allowed = (*spec).*list;
  if (std::find(allowed.begin(), allowed.end(), asked) == allowed.end())
    return fail(fmt::format(fmt::runtime(portal_request_refused_sentence), asked));
  return spec;
}

// Runs one forwarded request under the lock with the portal's client; after
// it, a client that lost its session leaves the map.
template <class F>
Outcome forward(Context& ctx, const std::string& portal, F&& request) {
  auto guard = ctx.state.portals.lock();
  auto it = guard->find(portal);
  if (it == guard->end() || !it->second) return fail(std::string(portal_login_first_sentence));
  const std::shared_ptr<uyap::UyapClient> client = it->second;
  Outcome result = request(*client);
  if (!client->has_session()) guard->erase(portal);
  return result;
}

Outcome portal_login(Context& ctx) {
  const std::string& portal = ctx.args.text("portal");
  const PortalSetup setup = portal_setup();
  auto spec = portal_spec(portal, setup.hosts);
  if (!spec) return fail(spec.error());
  const std::string label(edevlet_window_label);
  const auto already_open = [&]() -> std::optional<Outcome> {
    auto open = ctx.app.login_window(label);
    if (!open) return std::nullopt;
    (void)open->focus();
    return fail(std::string(login_window_open_sentence));
  };
  if (auto refused = already_open()) return *refused;

  LoginQueue queue;
  std::shared_ptr<LoginWindow> window;
  {
    const LoginQueue::Sender sender = queue.sender();
    LoginWindowSpec request;
    request.label = label;
    request.title = std::string(edevlet_window_title);
    request.url = spec->login_url;
    request.width = 1100;
    request.height = 820;
    request.centred = true;
    request.user_agent = std::string(http::browser_user_agent);
    request.allow_navigation = [hosts = setup.hosts](const std::string& url) { return is_allowed_portal_host(url, hosts); };
    request.on_page_finished = [sender](const std::string& url) { sender.page(url); };
    request.on_destroyed = [sender] { sender.closed(); };
    auto opened = ctx.app.open_login_window(std::move(request));
    if (!opened) {
      // Another login opened its window first.
      if (auto refused = already_open()) return *refused;
      return fail(fmt::format(fmt::runtime(login_window_failed_sentence), opened.error()));
    }
    window = std::move(*opened);
  }

  const Clock& clock = setup.clock ? *setup.clock : zelvo::clock();
  std::vector<WindowCookie> cookies;
  for (;;) {
    auto entry = queue.next();
    if (!entry) return fail(std::string(login_incomplete_sentence));
    if (entry->closed) return fail(std::string(login_window_closed_sentence));
    if (is_login_callback(entry->url, setup.hosts)) {
      clock.sleep_for(callback_pause, {});
      (void)window->load(spec->origin_url);
      continue;
    }
    if (!spec->home_page_test(entry->url)) continue;
    auto read = window->cookies(spec->origin_url);
    if (!read) return fail(fmt::format(fmt::runtime(session_read_failed_sentence), read.error()));
    cookies = std::move(*read);
    break;
  }
  (void)window->close();
  window.reset();

  const std::string header = cookie_header(cookies);
  const bool has_session_cookie =
      std::any_of(cookies.begin(), cookies.end(), [](const WindowCookie& c) { return c.name == "JSESSIONID"; });
  if (!has_session_cookie) return fail(std::string(no_portal_session_sentence));

  auto guard = ctx.state.portals.lock();
  auto made = uyap::new_uyap_client(spec->api_base_url);
  if (!made) return fail(made.error());
  auto client = std::make_shared<uyap::UyapClient>(std::move(*made));
  client->hosts = setup.hosts;
  client->clock = setup.clock;
  client->random = setup.random;
  client->cookies = cookie_jar(header);
  client->logged_in = true;
  (*guard)[portal] = std::move(client);
  return ok_null();
}

Outcome portal_status(Context& ctx) {
  auto guard = ctx.state.portals.lock();
  auto it = guard->find(ctx.args.text("portal"));
  return Answer{Json(it != guard->end() && it->second && it->second->has_session())};
}

Outcome portal_logout(Context& ctx) {
  auto guard = ctx.state.portals.lock();
  guard->erase(ctx.args.text("portal"));
  return ok_null();
}

Outcome portal_call(Context& ctx) {
  const std::string& portal = ctx.args.text("portal");
  const std::string& endpoint = ctx.args.text("endpoint");
  auto spec = allowed_spec(portal, &PortalSpec::allowed_endpoints, endpoint);
  if (!spec) return fail(spec.error());
  const Json& body = ctx.args.json("body");
  return forward(ctx, portal, [&](uyap::UyapClient& client) -> Outcome {
    if (spec->form_body) {
      http::Request request = uyap::with_xhr_headers(uyap::build_uyap_request(client, http::Method::post, endpoint));
      request.form(form_pairs_from_json(body));
      auto text = uyap::uyap_send(client, request);
      if (!text) return fail(text.error());
      return Answer{Json(std::move(*text))};
    }
    auto value = uyap::uyap_call_json(client, endpoint, body);
    if (!value) return fail(value.error());
    return Answer{std::move(*value)};
  });
}

Outcome portal_page(Context& ctx) {
  const std::string& portal = ctx.args.text("portal");
  const std::string& path = ctx.args.text("path");
  auto spec = allowed_spec(portal, &PortalSpec::allowed_pages, path);
  if (!spec) return fail(spec.error());
  return forward(ctx, portal, [&](uyap::UyapClient& client) -> Outcome {
    auto text = uyap::uyap_send(client, uyap::build_uyap_request(client, http::Method::get, path));
    if (!text) return fail(text.error());
    return Answer{Json(std::move(*text))};
  });
}

Outcome portal_download(Context& ctx) {
  const std::string& portal = ctx.args.text("portal");
  const std::string& path = ctx.args.text("path");
  auto spec = allowed_spec(portal, &PortalSpec::allowed_downloads, path);
  if (!spec) return fail(spec.error());
  auto label = documents::parse_document_label(ctx.args.json("label"));
  if (!label) return fail(label.error());

  std::optional<SpooledDownload> downloaded;
  Outcome fetched = forward(ctx, portal, [&](uyap::UyapClient& client) -> Outcome {
    auto got = download_to_spool(ctx.app_ref, client, uyap::PortalPath{path, ctx.args.pairs("query")});
    if (!got) return fail(got.error());
    downloaded = std::move(*got);
    return ok_null();
  });
  if (!fetched) return fetched;
  return file_download(ctx, spec->source_name, *label, *downloaded);
}

}  // namespace

ZELVO_COMMAND("portal_login", portal_login);
ZELVO_COMMAND("portal_status", portal_status);
ZELVO_COMMAND("portal_logout", portal_logout);
ZELVO_COMMAND("portal_call", portal_call);
ZELVO_COMMAND("portal_page", portal_page);
ZELVO_COMMAND("portal_download", portal_download);

}  // namespace zelvo::app
