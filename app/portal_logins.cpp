// The web portals' descriptors and the rules of the e-Devlet login window.
#include "portal_logins.h"

#include <fmt/format.h>

#include "base/url.h"

namespace zelvo::app {

using commands::WindowCookie;

namespace {

// Held by both portal_setup() and set_portal_setup() while they touch the value behind
// setup_value().
std::mutex setup_mutex;

// Built on the first call with the default hosts. The reference may be used only while setup_mutex
// is held.
PortalSetup& setup_value() {
  static PortalSetup setup;
  return setup;
}

// The parts of an address as libcurl reads it.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
  std::string query;
};

// A part the address lacks comes back as an empty string; nullopt means the address did not parse.
// Any scheme passes, so a caller that needs https checks it itself.
std::optional<UrlParts> parse_url(std::string_view url) {
  auto parsed = Url::parse(url, {.any_scheme = true});
  if (!parsed) return std::nullopt;
  return UrlParts{parsed->part(UrlPart::scheme).value_or(""), parsed->part(UrlPart::host).value_or(""),
                  parsed->part(UrlPart::path).value_or(""), parsed->part(UrlPart::query).value_or("")};
}

// Host names compare without regard to ASCII letter case.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The domain itself or one of its subdomains ("." in front).
bool in_domain(const std::string& host, std::string_view domain) {
  // Without this an empty domain would equal an empty host and match a longer host ending in a
  // dot.
  if (domain.empty()) return false;
  const std::string d = ascii_lower(domain);
  // Only the domain is lowered here, so the host must arrive in lower case. For the domain
  // "example.com", "a.example.com" passes and "badexample.com" fails at the dot test; the size
  // test keeps that index in range and demands a character before the dot.
  return host == d || (host.size() > d.size() + 1 && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
}

// The bare domain itself does not count. The host must be in lower case, as for in_domain.
bool is_subdomain(const std::string& host, std::string_view domain) {
  return !domain.empty() && host.size() > domain.size() && in_domain(host, domain) && host != ascii_lower(domain);
}

std::string host_of_origin(std::string_view origin) {
  auto parts = parse_url(origin);
  return parts ? parts->host : std::string();
}

using HomeTest = std::function<bool(std::string_view)>;

// A page of the portal's host whose path is `index` or begins with `prefix`.
HomeTest index_or_prefix(std::string host, std::string index, std::string prefix) {
  // The test is stored in a PortalSpec and outlives this call, so it owns its strings. Cutting the
  // path at ";" lets "/main/vatandas/index.jsp;x=1" still equal the index page.
  return [host = std::move(host), index = std::move(index), prefix = std::move(prefix)](std::string_view url) {
    auto parts = parse_url(url);
    if (!parts || parts->host != host) return false;
    const std::string path = url_path_without_params(url);
    return path == index || path.starts_with(prefix);
  };
}

// Works by exclusion: a page of the host counts as home unless its path is ruled out below.
HomeTest expert_test(std::string host) {
  return [host = std::move(host)](std::string_view url) {
    auto parts = parse_url(url);
    if (!parts || parts->host != host) return false;
    const std::string path = url_path_without_params(url);
    // This path is matched whole, while the prefixes below also rule out longer paths such as
    // "/login/x".
    if (path == "/giris") return false;
    for (std::string_view prefix : {"/login", "/startByEdevlet", "/cikis"})
      if (path.starts_with(prefix)) return false;
    return true;
  };
}

std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(blanks);
  // Covers empty and all-blank text; past it a non-blank character exists, so find_last_not_of
  // cannot give npos. For " a b " the first is at 1 and the last at 3, which keeps three
  // characters.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Hands out a copy, so a caller's setup stays the same when set_portal_setup replaces the stored
// one.
PortalSetup portal_setup() {
  std::lock_guard l(setup_mutex);
  return setup_value();
}

void set_portal_setup(PortalSetup setup) {
  std::lock_guard l(setup_mutex);
  setup_value() = std::move(setup);
}

// Each portal's addresses and home page test derive from its one host, so putting other hosts in
// place moves them together. Ids compare exactly: "Vatandas" is unknown and fails.
Result<PortalSpec> portal_spec(std::string_view id, const uyap::UyapHosts& hosts) {
  PortalSpec spec;
  spec.id = std::string(id);
  const std::string download = "download_document_brd.uyap";
  if (id == "vatandas") {
    spec.origin_url = "https://" + hosts.citizen_host;
    spec.api_base_url = spec.origin_url + "/main/jsp/vatandas";
    spec.login_url = spec.origin_url + "/main/vatandas/giris.jsp";
    spec.home_page_test = index_or_prefix(host_of_origin(spec.origin_url), "/main/vatandas/index.jsp", "/main/jsp/vatandas/");
    spec.allowed_endpoints = {"vatandas_dosyalari_sorgula.ajx",  "dosya_ayrinti_bilgileri_brd.ajx",
                              "dosya_taraf_bilgileri_brd.ajx",   "dosya_evrak_bilgileri_brd.ajx",
                              "ws_sorgu_dosya_kontrolu_brd.ajx", "dosya_safahat_bilgileri_brd.ajx"};
    spec.allowed_pages = {"page/vatandas_dosya_sorgula.jsp"};
    spec.form_body = true;
    spec.source_name = "Vatandaş";
  } else if (id == "arabulucu") {
    spec.origin_url = "https://" + hosts.mediator_host;
    spec.api_base_url = spec.origin_url + "/main/jsp/arabulucu";
    spec.login_url = spec.origin_url + "/main/arabulucu/giris.jsp";
    spec.home_page_test =
        index_or_prefix(host_of_origin(spec.origin_url), "/main/arabulucu/index.jsp", "/main/jsp/arabulucu/");
    spec.allowed_endpoints = {"arabulucu_dosya_sorgula_genel.ajx",  "dosya_ayrinti_bilgileri_brd.ajx",
                              "arb_taraflari_getir.ajx",            "dosya_evrak_bilgileri_brd.ajx",
                              "genelBasvuruDosyalariSorgula.ajx",   "seriBasvuruDosyalariSayi.ajx"};
    spec.form_body = true;
    spec.source_name = "Arabulucu";
  } else if (id == "bilirkisi") {
    spec.origin_url = "https://" + hosts.expert_host;
    spec.api_base_url = spec.origin_url;
    spec.login_url = spec.origin_url + "/giris";
    spec.home_page_test = expert_test(host_of_origin(spec.origin_url));
    spec.allowed_endpoints = {"bilirkisi_is_listesi.ajx", "dosya_ayrinti_bilgileri_brd.ajx",
                              "dosya_taraf_bilgileri_brd.ajx", "list_dosya_evraklar_mobil.ajx"};
    spec.form_body = false;
    spec.source_name = "Bilirkişi";
  } else {
    return fail(std::string(unknown_portal_sentence));
  }
  spec.allowed_downloads = {download};
  return spec;
}

bool is_allowed_portal_host(std::string_view url, const uyap::UyapHosts& hosts) {
  auto parts = parse_url(url);
  // Refused before the domains are looked at, whichever of the two they would match.
  if (!parts || parts->scheme != "https" || parts->host.empty()) return false;
  const std::string host = ascii_lower(parts->host);
  return in_domain(host, hosts.uyap_domain) || in_domain(host, hosts.edevlet_domain);
}

bool is_login_callback(std::string_view url, const uyap::UyapHosts& hosts) {
  auto parts = parse_url(url);
  if (!parts || !is_subdomain(ascii_lower(parts->host), hosts.uyap_domain)) return false;
  if (parts->path.find("login.uyap") == std::string::npos) return false;
  std::string_view query = parts->query;
  // Compares whole parameter names: "x=1&code=abc" matches on its second piece, "mycode=1" does
  // not. A bare "code" without "=" matches too, because find then gives npos and substr takes the
  // whole piece.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.substr(0, piece.find('=')) == "code") return true;
    // After the last piece the rest must become empty: npos + 1 wraps to 0 and would read the same
    // piece forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return false;
}

std::string url_path_without_params(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return {};
  // Without a ";" find gives npos and the whole path is kept.
  return parts->path.substr(0, parts->path.find(';'));
}

http::Pairs form_pairs_from_json(const Json& body) {
  http::Pairs pairs;
  if (!body.is_object()) return pairs;
  for (const auto& [name, value] : body.items())
    pairs.emplace_back(name, value.is_string() ? value.get<std::string>() : dump_json(value));
  return pairs;
}

std::string cookie_header(const std::vector<WindowCookie>& cookies) {
  std::string header;
  for (const auto& cookie : cookies) {
    // Skipped before the separator is added, so a=1, an empty b and c=3 give "a=1; c=3".
    if (cookie.value.empty()) continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

std::map<std::string, std::string> cookie_jar(std::string_view header) {
  std::map<std::string, std::string> jar;
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view piece = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    // A later duplicate wins: "a=1; a=2" leaves 2. Only the first "=" splits, so "t=x==" keeps the
    // value "x==".
    jar.insert_or_assign(std::string(trim_ascii_space(piece.substr(0, eq))),
                         std::string(trim_ascii_space(piece.substr(eq + 1))));
  }
  return jar;
}

// The login queue.

struct LoginQueue::Sender::Link {
  explicit Link(std::shared_ptr<State> s) : state(std::move(s)) {}
  // Copies of a Sender share one Link, so this runs when the last copy goes and marks the end of
  // sending.
  ~Link() {
    {
      // The flag changes under the mutex so that next() cannot test its condition, miss the notice
      // and then sleep on.
      std::lock_guard l(state->m);
      state->senders_gone = true;
    }
    state->cv.notify_all();
  }
  void push(Entry entry) const {
    {
      std::lock_guard l(state->m);
      // No one will read the entry any more, so a late callback must not make the queue grow.
      if (state->receiver_gone) return;
      state->entries.push_back(std::move(entry));
    }
    state->cv.notify_all();
  }
  // Shared with the LoginQueue, so the mutex and the entries last until both sides are gone.
  std::shared_ptr<State> state;
};

void LoginQueue::Sender::page(std::string url) const { link_->push(Entry{false, std::move(url)}); }
void LoginQueue::Sender::closed() const { link_->push(Entry{true, {}}); }

LoginQueue::LoginQueue() : state_(std::make_shared<State>()) {}

LoginQueue::~LoginQueue() {
  // Senders may keep the state alive long after this, so the entries are freed here and the flag
  // stops new ones.
  std::lock_guard l(state_->m);
  state_->receiver_gone = true;
  state_->entries.clear();
}

// A second call would make a second Link, and whichever Link died first would announce the end for
// both. Further callbacks take copies of the one Sender.
LoginQueue::Sender LoginQueue::sender() { return Sender(std::make_shared<Sender::Link>(state_)); }

std::optional<LoginQueue::Entry> LoginQueue::next() {
  std::unique_lock l(state_->m);
  // Waits without a time limit; only an entry or the loss of the last sender ends it.
  state_->cv.wait(l, [&] { return !state_->entries.empty() || state_->senders_gone; });
  // Tests the queue and not the flag, so entries sent before the last sender went are still
  // delivered.
  if (state_->entries.empty()) return std::nullopt;
  Entry entry = std::move(state_->entries.front());
  state_->entries.pop_front();
  return entry;
}

}  // namespace zelvo::app
