// The web portals' rules on what the e-Devlet login window sees: the
// navigation rule, the login callback test and each portal's home-page test on
// an address, the form pairs of a request's JSON body, and the client's cookie
// jar from the window's cookies.
// Input: one choice byte, an address, a line feed, then the body or cookies.
#include <cstdlib>

#include "app/portal_logins.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zelvo::uyap::UyapHosts hosts = zelvo::uyap::default_uyap_hosts();
  static const auto specs = [] {
    std::vector<zelvo::app::PortalSpec> out;
    for (const char* id : {"vatandas", "arabulucu", "bilirkisi"})
      if (auto spec = zelvo::app::portal_spec(id, hosts)) out.push_back(std::move(*spec));
    if (out.size() != 3) std::abort();
    return out;
  }();
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const std::uint8_t choice = choices.byte();
  const std::string url(choices.until("\n"));
  const std::string_view rest = choices.rest();

  (void)zelvo::app::is_allowed_portal_host(url, hosts);
  (void)zelvo::app::is_login_callback(url, hosts);
  for (const auto& spec : specs) (void)spec.home_page_test(url);
  (void)zelvo::app::url_path_without_params(url);

  if (choice & 1) {
    if (auto body = zelvo::parse_json(rest)) (void)zelvo::app::form_pairs_from_json(*body);
  } else {
    // The window's cookies: "name=value" lines.
    std::vector<zelvo::commands::WindowCookie> cookies;
    zelvo::fuzz::Choices lines(rest);
    while (!lines.rest().empty()) {
      zelvo::fuzz::Choices line(lines.until("\n"));
      zelvo::commands::WindowCookie cookie;
      cookie.name = std::string(line.until("="));
      cookie.value = std::string(line.rest());
      cookies.push_back(std::move(cookie));
    }
    (void)zelvo::app::cookie_jar(zelvo::app::cookie_header(cookies));
  }
  return 0;
}
