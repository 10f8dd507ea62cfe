// The HTTP client every module uses (vendor service, research server, model
// providers, web tools, UYAP and UETS), on libcurl. It lives in base because
// all of them share it; the provider-specific retry lives with the chat module.
//
// - A Client is cheap to copy; copies share one connection pool, the DNS cache,
//   TLS sessions and, when the client keeps cookies, one cookie store. Any
//   number of threads may send through one client at once: each transfer holds
//   a pooled handle (and its kept-alive connections) of its own meanwhile.
// - Limits per client: connect, idle read (no byte for that long) and total.
//   Redirects are followed here (at most `max_redirects`, 0 = none: a 3xx is
//   answered as it is). Credentials (Authorization and headers marked secret)
//   are dropped when a redirect leaves the original scheme, host and port.
// - A request that carries credentials is refused before anything is sent when
//   it would travel over plain http:// to a host that is not this computer.
// - TLS verification is never turned off.
// - A request marked `public_peers_only` connects only to public internet
//   addresses: every connection's resolved address is checked (a new one before
//   it is opened, a reused one before the request goes out), on every redirect
//   hop, and it never goes through a proxy, whose address would hide the peer.
// - A stop token ends a running transfer at once (the transfer loop wakes).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <expected>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// What went wrong with one exchange. transport_error_text words it.
struct Failure {
  enum class Kind {
    timeout,  // connect, idle-read or total limit passed
    connect,  // no connection could be made (refused, name unknown, TLS handshake)
    send,     // anything else while sending or receiving (redirects, refused request)
    status,   // a status from 400 to 599 turned into a failure (see require_success)
    body,     // the reply body could not be read or decoded
    stopped,  // the stop token fired
  };
  Kind kind = Kind::send;
  // The underlying causes, outermost first (empty for a refused status).
  std::vector<std::string> causes;
  int status = 0;  // for Kind::status
  std::string url;
  // The request was refused because of the address it would reach: a peer that
  // is not public (`public_peers_only`) or a redirect `redirect_allowed` refused.
  bool address_refused = false;

  bool is_timeout() const { return kind == Kind::timeout; }
};

template <class T>
using Outcome = std::expected<T, Failure>;

enum class Method { get, post, put, patch, del, head };
std::string_view method_name(Method method);

struct Request {
  Method method = Method::get;
  std::string url;
  Headers headers;  // in sending order; a request header replaces a default of the same name
  std::optional<std::string> body;
  // Names of headers (besides Authorization) that carry credentials.
  std::vector<std::string> secret_headers;
  // Connect only to public internet addresses (see public_peer_ip); a refused
  // peer is a Kind::connect failure with address_refused set.
  bool public_peers_only = false;
  // Asked before each redirect is followed, with the absolute address; false
  // ends the exchange (Kind::send, address_refused set) before connecting.
  std::function<bool(const std::string& url)> redirect_allowed;
  // A limit of this request's whole exchange, redirects included, on top of
  // the client's total limit (the shorter one counts).
  std::optional<std::chrono::milliseconds> total_timeout;
  // The longest wait for the next byte once connected, on top of the client's
  // read limit (the shorter one counts).
  std::optional<std::chrono::milliseconds> read_timeout;

  static Request get(std::string url);
  static Request post(std::string url);
  static Request put(std::string url);
  static Request del(std::string url);

  Request& header(std::string name, std::string value);
  // A header that carries a credential (never sent over plain http:// off this computer).
  Request& secret_header(std::string name, std::string value);
  Request& bearer(std::string_view key);
  // Body as compact JSON with Content-Type application/json.
  Request& json(const Json& value);
  // Body as application/x-www-form-urlencoded ("+" for space).
  Request& form(const Pairs& fields);
  // Appends name=value pairs to the address's query, form-encoded.
  Request& query(const Pairs& fields);
};

struct Response {
  int status = 0;
  std::string reason;  // the status line's reason phrase, or the standard one
  Headers headers;     // of the final response, in arrival order
  std::string body;    // empty for a streamed exchange
  std::string url;     // the address that answered (after redirects)

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status < 300; }
  // The body as text: UTF-8 with every invalid sequence replaced by U+FFFD.
  std::string text() const;
  // The body as one JSON value; a body that does not parse is a Kind::body failure.
  Outcome<Json> json() const;
};

// The standard reason phrase of a status ("Not Found"), or "" when unknown.
std::string_view reason_phrase(int status);

// A status from 400 to 599 as a Kind::status failure; other responses unchanged.
Outcome<Response> require_success(Response response);

// application/x-www-form-urlencoded: letters, digits and *-._ stay, space is
// "+", every other byte is %XX.
std::string form_encode(const Pairs& fields);

// True for http/https addresses whose host is this computer (localhost,
// 127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);

// Whether a numeric IPv4 or IPv6 address (without brackets) is a public
// internet address: false for every block the IANA special-purpose address
// registries mark not globally reachable (unspecified, loopback, private and
// shared address space, link-local, documentation, benchmarking, reserved,
// unique-local, ...), for multicast and the deprecated site-local fec0::/10,
// and for text that is no numeric address. An IPv6 address that carries an
// IPv4 address (IPv4-mapped, IPv4-compatible, NAT64 64:ff9b::/96, 6to4
// 2002::/16) is judged by that IPv4 address.
bool public_peer_ip(std::string_view ip);

struct ClientOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Longest wait for the next byte once connected.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Whole exchange: connection, sending and the whole reply.
  std::optional<std::chrono::milliseconds> total_timeout;
  int max_redirects = 10;  // 0: redirects are not followed
  Headers default_headers;
  bool cookie_store = false;
};

// The fixed desktop-browser User-Agent used towards the judiciary and
// e-notification portals.
inline constexpr std::string_view browser_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/158.0.0.0 Safari/537.36";
ClientOptions set_browser_user_agent(ClientOptions options);

// Called with the response head (status and headers, empty body) and each
// chunk of the body as it arrives. Returning false ends the transfer early;
// that is not a failure.
using ChunkSink = std::function<bool(const Response& head, std::string_view chunk)>;

class Client {
 public:
  // Fails only when libcurl cannot be set up.
  static Result<Client> create(ClientOptions options = {});

  // Sends the request and reads the whole reply. Any status is a response.
  Outcome<Response> send(const Request& request, std::stop_token stop = {}) const;
  // Sends the request and hands the body to `sink` as it arrives. The result
  // holds the status and headers (and no body).
  Outcome<Response> stream(const Request& request, const ChunkSink& sink, std::stop_token stop = {}) const;

  const ClientOptions& options() const;

  struct Shared;  // the connection pool and options that copies share

 private:
  explicit Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// The Turkish reason of a failed exchange: "zaman aşımı, sunucudan yanıt
// gelmedi", "bağlantı kurulamadı" or "istek gönderilemedi", followed by the
// causes in parentheses (joined by ": ") when there are any; a refused status
// reads "hizmet hatayla yanıt verdi (HTTP 429)", a form the provider error
// classification finds the status in. Never fails.
std::string transport_error_text(const Failure& failure);

// The Turkish cause of a transfer that libcurl ended with this result code
// (a CURLcode): "sunucuya ulaşılamadı", "sunucunun adı bulunamadı",
// "güvenli bağlantı (TLS) kurulamadı"…; empty for a time-out, whose reason
// says enough. libcurl's own English text goes to the detail log
// (base/detail_log.h), never into a failure.
std::string transfer_failure_cause(int curl_code);

}  // namespace zelvo::http
