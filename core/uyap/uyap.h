// The HTTP session with one UYAP web portal: the lawyer portal's client lives
// in AppState for the whole run, each web portal logged in through e-Devlet
// gets one of its own.
//
// Requests look like the portal's own page scripts (browser User-Agent, the
// portal's Origin and Referer, XHR headers, the portal's cookies). The client
// keeps the cookies itself, paces its requests with a random gap after the
// previous exchange, refuses to send while the portal restricts the account,
// recognises the human-check, restriction, session-lost and e-Devlet login
// pages in replies that should have been data, and words every failure as
// one Turkish sentence. JSON calls re-login once, silently, when the portal
// says the session is lost.
//
// A client has no lock of its own: its holder's lock is held for a whole
// operation (pacing sleeps and the re-login included), so one request at a
// time is in flight. Time and sleeps go through a Clock and the gaps are drawn
// from a random source; both are fields, so tests run on a virtual clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <expected>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace zelvo::uyap {

// The outside hosts the client's sentences and markers name. The lawyer
// portal's base address is what start-up gives `new_uyap_client`.
struct UyapHosts {
  std::string portal_base;     // the lawyer portal, "https://host" (its host is named in the human-check sentence)
  std::string content_host;    // UYAP's content host; "<host>/portal" marks a page that lost the session
  std::string uyap_domain;     // the domain of every UYAP portal
  std::string edevlet_domain;  // the e-Devlet domain, a mark of its login page
  std::string esign_page_url;  // the Ministry's page of the e-signature application
  // The web portals entered through e-Devlet, each "host" or "host:port";
  // a portal's origin is always "https://" followed by its host.
  std::string citizen_host;   // vatandas
  std::string mediator_host;  // arabulucu
  std::string expert_host;    // bilirkisi
};

// The public hosts.
const UyapHosts& default_uyap_hosts();

// The e-signature application on this computer.
inline constexpr std::string_view default_esign_url = "http://127.0.0.1:5975";

inline constexpr std::string_view accept_language = "tr-TR,tr;q=0.9,en-US;q=0.8,en;q=0.7";
inline constexpr std::string_view xhr_accept = "application/json, text/javascript, */*; q=0.01";

// Sentences.
inline constexpr std::string_view session_ended_sentence = "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın.";
inline constexpr std::string_view login_first_sentence = "Önce e-imza ile UYAP'a giriş yapın.";
inline constexpr std::string_view esign_not_local_sentence = "e-İmza uygulamasının adresi bu bilgisayar olmalı.";

// The failure of a portal exchange before it is worded.
struct UyapError {
  enum class Kind { SessionLost, HumanCheck, Blocked, Message };
  Kind kind = Kind::Message;
  std::uint64_t seconds = 0;  // Blocked: how long to wait
  std::string text;           // Message: a finished sentence

  static UyapError session_lost() { return {Kind::SessionLost, 0, {}}; }
  static UyapError human_check() { return {Kind::HumanCheck, 0, {}}; }
  static UyapError blocked(std::uint64_t seconds) { return {Kind::Blocked, seconds, {}}; }
  static UyapError message(std::string text) { return {Kind::Message, 0, std::move(text)}; }

  bool operator==(const UyapError&) const = default;
};

template <class T>
using UyapResult = std::expected<T, UyapError>;

enum class ReplyClass { SessionLost, HumanCheck, Restricted, Ordinary };

// A draw from low to high inclusive (low when low is not smaller than high).
using RandomSource = std::function<std::uint64_t(std::uint64_t low, std::uint64_t high)>;

struct Credentials {
  std::string certificate_id;
  std::string pin;
  bool operator==(const Credentials&) const = default;
};

class UyapClient;

// Runs the e-signature login again with the remembered credentials; on
// success the client holds the portal's new cookies and the same credentials.
using ReloginHook = std::function<Result<void>(UyapClient& client, const Credentials& credentials)>;

class UyapClient {
 public:
  explicit UyapClient(http::Client http) : http_client(std::move(http)) {}

  std::string esign_url;    // without trailing "/"
  std::string portal_base;  // without trailing "/"
  std::string origin;       // the Origin header; the Referer is origin + "/"
  http::Client http_client;
  std::map<std::string, std::string> cookies;  // name → value, in byte order of the names
  std::optional<Credentials> credentials;
  bool logged_in = false;
  std::optional<std::chrono::steady_clock::time_point> last_request;
  std::optional<std::chrono::steady_clock::time_point> blocked_until;
  std::deque<std::chrono::steady_clock::time_point> recent_downloads;  // oldest first
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, Json>> proceedings_cache;
  std::function<void(std::uint64_t seconds)> wait_notifier;  // empty: none

  static constexpr std::uint64_t pace_min_ms = 600;
  static constexpr std::uint64_t pace_max_ms = 1875;
  static constexpr std::uint64_t downloads_per_window = 4;
  static constexpr std::uint64_t download_window_ms = 21000;
  static constexpr std::uint64_t jitter_ms = 4000;
  static constexpr std::uint64_t block_wait_ms = 21000;
  static constexpr std::uint64_t block_retries = 3;

  UyapHosts hosts = default_uyap_hosts();
  // The clock of pacing and restriction (null: the process's clock).
  std::shared_ptr<const Clock> clock;
  // The source of gaps and jitter (empty: random_ms).
  RandomSource random;
  // The e-signature login the silent re-login runs (empty: none yet).
  ReloginHook relogin;

  // A session exists once an e-signature login remembered credentials or an
  // e-Devlet login set logged_in.
  bool has_session() const { return credentials.has_value() || logged_in; }
};

// Builds a client for the portal at `base` with no session. Fails when the
// e-signature address is not on this computer or the HTTP client cannot be built.
Result<UyapClient> new_uyap_client(std::string_view base, std::string_view esign_url = default_esign_url);

// The Origin of a base address: scheme://host[:port] (default port left out),
// "null" for an opaque origin, the address itself (trailing "/" removed) when
// it does not parse.
std::string origin_of(std::string_view base);

http::Request build_uyap_request(const UyapClient& client, http::Method method, std::string_view path);
http::Request with_xhr_headers(http::Request request);

void store_response_cookies(UyapClient& client, const http::Response& reply);

// The reply body as text, decoded by the charset its Content-Type names
// (UTF-8 when none or an unknown one), every bad byte as U+FFFD.
std::string reply_text(const http::Response& reply);

ReplyClass classify_uyap_response(std::string_view text, const UyapHosts& hosts = default_uyap_hosts());
bool is_edevlet_login_page(std::string_view text, const UyapHosts& hosts = default_uyap_hosts());
std::string fold_turkish_ascii(std::string_view text);

// Uniform over low..high inclusive from a per-thread generator; low when low >= high.
std::uint64_t random_ms(std::uint64_t low, std::uint64_t high);

// The error of a reply that is not the expected data; a restriction page sets
// blocked_until and empties recent_downloads.
UyapError uyap_page_error(UyapClient& client, int status, std::string_view text, std::string_view what);

std::string uyap_unreachable_error(const http::Failure& failure);
std::string esign_transport_error(const http::Failure& failure, const UyapHosts& hosts = default_uyap_hosts());
std::string uyap_error_message(const UyapError& error, const UyapHosts& hosts = default_uyap_hosts());

// The silent re-login: without credentials it clears logged_in; a failed login
// forgets the credentials. Every failure is the session-ended sentence.
Result<void> uyap_relogin(UyapClient& client);

UyapResult<http::Response> uyap_paced_send(UyapClient& client, const http::Request& request);
Result<std::string> uyap_send(UyapClient& client, const http::Request& request);
UyapResult<Json> uyap_send_json(UyapClient& client, const http::Request& request);
UyapResult<Json> uyap_call_json_once(UyapClient& client, std::string_view path, const Json& body);
Result<Json> uyap_call_json(UyapClient& client, std::string_view path, const Json& body);

}  // namespace zelvo::uyap
