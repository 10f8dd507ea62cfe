// Construction, request building and the cookie jar.
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "base/url.h"
#include "uyap/uyap.h"

namespace zelvo::uyap {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Works on ASCII alone and ignores the locale, unlike std::tolower.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Schemes whose origin is a tuple (the others, file: among them, are opaque),
// with their default ports.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

}  // namespace

// Built on the first call and shared by all callers; the reference stays valid until the program
// ends.
const UyapHosts& default_uyap_hosts() {
  static const UyapHosts hosts{
      .portal_base = "https://avukatbeta.uyap.gov.tr",
      .content_host = "www.uyap.gov.tr",
      .uyap_domain = "uyap.gov.tr",
      .edevlet_domain = "turkiye.gov.tr",
      .esign_page_url = "https://www.uyap.gov.tr/imza/index/home",
      .citizen_host = "vatandas.uyap.gov.tr",
      .mediator_host = "arabulucu.uyap.gov.tr",
      .expert_host = "bilirkisi.uyap.gov.tr",
  };
  return hosts;
}

// Scheme, host and any non-default port, with path and query dropped: under https port 443
// disappears while 8443 is kept. A base that doesn't parse, or has no scheme, comes back as it
// was, less its trailing slashes.
std::string origin_of(std::string_view base) {
  const std::string trimmed(without_trailing_slashes(base));
  auto url = Url::parse(base, {.any_scheme = true});
  if (!url) return trimmed;
  auto scheme = url->part(UrlPart::scheme);
  if (!scheme) return trimmed;
  for (auto& c : *scheme) c = ascii_lower(c);
  const auto default_for = default_port(*scheme);
  auto host = url->part(UrlPart::host);
  // An opaque origin is written as the word "null", the form browsers send in the Origin header.
  if (!default_for || !host || host->empty()) return "null";
  for (auto& c : *host) c = ascii_lower(c);
  std::string origin = fmt::format("{}://{}", *scheme, *host);
  if (auto port = url->part(UrlPart::port); port && *port != *default_for) origin += ":" + *port;
  return origin;
}

Result<UyapClient> new_uyap_client(std::string_view base, std::string_view esign_url) {
  // The signing address must name this machine. The whole host is compared, so a longer name that
  // only begins with "localhost" is refused, as is a URL without a host.
  const std::optional<std::string> esign_host = url_part(esign_url, UrlPart::host);
  if (!esign_host || (*esign_host != "127.0.0.1" && *esign_host != "[::1]" && *esign_host != "localhost"))
    return fail(std::string(esign_not_local_sentence));

  http::ClientOptions options;
  options.total_timeout = std::chrono::seconds(120);
  // Redirects aren't followed and the library's own cookie store stays off: client.cookies is the
  // one jar, filled by store_response_cookies and sent by build_uyap_request.
  options.max_redirects = 0;
  options.cookie_store = false;
  options = http::set_browser_user_agent(std::move(options));
  options.default_headers.emplace_back("Accept-Language", std::string(accept_language));
  options.default_headers.emplace_back("Accept", "*/*");
  auto http = http::Client::create(std::move(options));
  if (!http) return fail(http.error());

  UyapClient client(std::move(*http));
  client.esign_url = without_trailing_slashes(esign_url);
  // build_uyap_request puts its own slash between base and path, so the base must end without one.
  client.portal_base = without_trailing_slashes(base);
  client.origin = origin_of(base);
  return client;
}

// `path` is joined behind a slash and so comes without a leading one. The cookies are read at this
// moment; a request built before store_response_cookies runs doesn't carry the new ones.
http::Request build_uyap_request(const UyapClient& client, http::Method method, std::string_view path) {
  http::Request request;
  request.method = method;
  request.url = fmt::format("{}/{}", client.portal_base, path);
  std::string cookie;
  // Two cookies come out as "a=1; b=2"; an empty jar gives an empty header value.
  for (const auto& [name, value] : client.cookies) {
    if (!cookie.empty()) cookie += "; ";
    cookie += name;
    cookie += '=';
    cookie += value;
  }
  request.header("Cookie", std::move(cookie));
  request.header("Origin", client.origin);
  request.header("Referer", client.origin + "/");
  return request;
}

// Takes the request by value and hands it back, so it can wrap the result of build_uyap_request
// directly.
http::Request with_xhr_headers(http::Request request) {
  request.header("Accept", std::string(xhr_accept));
  request.header("X-Requested-With", "XMLHttpRequest");
  return request;
}

void store_response_cookies(UyapClient& client, const http::Response& reply) {
  constexpr auto trim_blanks = [](std::string_view s) {
    constexpr std::string_view blanks = " \t";
    const auto first = s.find_first_not_of(blanks);
    // For a text of blanks only, `first` is npos, and substr would throw.
    if (first == std::string_view::npos) return std::string_view();
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
  };
  for (const auto& [header, value] : reply.headers) {
    // "set-cookie" has ten characters; the equal length also keeps the index into the literal
    // below within bounds.
    if (header.size() != 10) continue;
    bool set_cookie = true;
    for (std::size_t i = 0; i < header.size(); ++i) set_cookie = set_cookie && ascii_lower(header[i]) == "set-cookie"[i];
    if (!set_cookie) continue;
    bool visible = true;
    // One byte outside printable ASCII and tab drops the whole header, so such bytes never reach
    // the Cookie header through this function.
    for (unsigned char c : value) visible = visible && ((c >= 32 && c <= 126) || c == '\t');
    if (!visible) continue;
    // Path, Expires and the other attributes are cut off and not evaluated.
    const std::string_view pair = std::string_view(value).substr(0, value.find(';'));
    // The first "=" separates, so "k=a=b" is stored as name "k" with value "a=b".
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    // A later cookie of the same name replaces the earlier one, within one reply as well as across
    // replies.
    client.cookies.insert_or_assign(std::string(trim_blanks(pair.substr(0, eq))), std::string(trim_blanks(pair.substr(eq + 1))));
  }
}

}  // namespace zelvo::uyap
