// search_show and search_hide: the vendor's web search inside the main window.
#include <algorithm>

#include <fmt/format.h>

#include "app_state.h"
#include "base/http.h"
#include "base/url.h"
#include "commands/command.h"
#include "keychain/service.h"
#include "search_view.h"

namespace zelvo::app {

using commands::AppHandle;
using commands::Context;
using commands::ok_null;
using commands::Outcome;
using commands::ViewArea;

namespace {

Result<void> check_bounds(const Json& value) {
  for (const char* key : {"x", "y", "width", "height"}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(fmt::format("missing field `{}`", key));
    if (!it->is_number()) return fail(invalid_type(json_kind(*it), fmt::format("f64 for `{}`", key)));
  }
  return {};
}

ZELVO_RECORD_READER("Bounds", check_bounds);

ViewArea read_area(const Json& bounds) {
  ViewArea area;
  area.x = bounds.value("x", 0.0);
  area.y = bounds.value("y", 0.0);
  area.width = std::max(bounds.value("width", 1.0), 1.0);
  area.height = std::max(bounds.value("height", 1.0), 1.0);
  return area;
}

Result<std::string> request_link(AppState& state, const std::string& key) {
  auto request = http::Request::post(keychain::service_base_url() + "/api/desktop/web-link");
  request.bearer(key).header("Accept", "application/json");
  auto failed = [](std::string_view why) { return fail(fmt::format("Arama oturumu açılamadı: {}", why)); };
  if (!state.http) return failed("HTTP istemcisi yok");
  auto sent = state.http->send(request);
  if (!sent) return failed(http::transport_error_text(sent.error()));
  if (sent->status >= 400 && sent->status <= 599) {
    const std::string_view reason = http::reason_phrase(sent->status);
    return failed(reason.empty() ? fmt::format("HTTP {}", sent->status) : fmt::format("HTTP {} {}", sent->status, reason));
  }
  auto body = parse_json_strict(sent->body, StrictOptions{.reject_duplicate_keys = false});
  if (!body || !body->is_object() || !body->contains("url") || !(*body)["url"].is_string())
    return failed("yanıt gövdesi çözümlenemedi");
  return (*body)["url"].get<std::string>();
}

Outcome search_show(Context& ctx) {
  const ViewArea area = read_area(ctx.args.json("bounds"));
  if (auto view = ctx.app.webview(search_view_label)) {
    if (auto r = view->set_position(area.x, area.y); !r) return fail(r.error());
    if (auto r = view->set_size(area.width, area.height); !r) return fail(r.error());
    if (auto r = view->show(); !r) return fail(r.error());
    return ok_null();
  }
  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  auto link = request_link(ctx.state, *key);
  if (!link) return fail(link.error());
  if (auto ok = check_search_link(*link); !ok) return fail(ok.error());
  auto main = ctx.app.window("main");
  if (!main) return fail("Ana pencere bulunamadı.");
  auto made = main->add_child_webview(std::string(search_view_label), *link, area);
  if (!made) return fail(fmt::format("Arama görünümü açılamadı: {}", made.error()));
  return ok_null();
}

Outcome search_hide(Context& ctx) {
  if (auto view = ctx.app.webview(search_view_label)) {
    if (auto r = view->hide(); !r) return fail(r.error());
  }
  return ok_null();
}

}  // namespace

void close_search_view(AppHandle& app) {
  if (auto view = app.webview(search_view_label)) (void)view->close();
}

Result<void> check_search_link(const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) return fail(fmt::format("Geçersiz adres: {}", parsed.error()));
  const std::string scheme = parsed->part(UrlPart::scheme).value_or("");
  // The page is shown inside the application: never over plain http to another computer.
  if (scheme == "https" || (scheme == "http" && http::is_loopback_url(url))) return {};
  return fail(fmt::format("Geçersiz adres: {}", "yalnızca https:// adresleri açılabilir"));
}

ZELVO_COMMAND("search_show", search_show);
ZELVO_COMMAND("search_hide", search_hide);

}  // namespace zelvo::app
