#include "app_state.h"

#include <cstdio>
#include <cstdlib>

#include "uets/uets.h"
#include "uyap/esign.h"
#include "uyap/uyap.h"

namespace zelvo::app {

namespace {

[[noreturn]] void startup_fatal(const std::string& what) {
  std::fprintf(stderr, "Vadri Zelvo: %s\n", what.c_str());
  std::abort();
}

}  // namespace

http::ClientOptions app_http_options() {
  using namespace std::chrono_literals;
  http::ClientOptions o;
  o.connect_timeout = 20s;
  o.read_timeout = 120s;
  o.max_redirects = 10;
  return o;
}

http::ClientOptions uets_web_client_options() {
  using namespace std::chrono_literals;
  http::ClientOptions o;
  o.connect_timeout = 15s;
  // Each exchange's total limit is set per request by the UETS client; an
  // attachment download has only this idle-read limit.
  o.read_timeout = 90s;
  o.max_redirects = 10;
  o = http::set_browser_user_agent(std::move(o));
  o.default_headers.emplace_back("Accept-Language", "tr-TR,tr;q=0.9,en-US;q=0.8,en;q=0.7");
  return o;
}

Result<http::Client> uets_web_client() { return http::Client::create(uets_web_client_options()); }

void ClosedTabs::emplace(std::string_view tab) {
  if (!ids_.emplace(tab).second) return;
  order_.emplace_back(tab);
  while (order_.size() > closed_tabs_kept) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

std::unique_ptr<AppState> make_app_state() {
  auto state = std::make_unique<AppState>();
  auto http = http::Client::create(app_http_options());
  if (!http) startup_fatal(http.error());
  state->http = std::make_shared<http::Client>(std::move(*http));
  // The portal client reads its addresses with libcurl's URL parser: made at
  // the first portal command, libcurl and its TLS libraries are not loaded at
  // start-up for it.
  state->uyap_client.make_with([] {
    auto uyap = uyap::new_uyap_client(uyap::default_uyap_hosts().portal_base);
    if (!uyap) startup_fatal(uyap.error());
    uyap->relogin = uyap::esign_relogin;
    return std::make_shared<uyap::UyapClient>(std::move(*uyap));
  });
  auto uets_rest = uets_web_client();
  if (!uets_rest) startup_fatal(uets_rest.error());
  *state->uets_client.lock() = std::make_shared<uets::UetsClient>(std::string(uets::default_api_base), std::move(*uets_rest));
  return state;
}

}  // namespace zelvo::app
