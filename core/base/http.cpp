#include "base/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/detail_log.h"
#include "base/http_test_hooks.h"
#include "base/text.h"
#include "base/url.h"

namespace zelvo::http {

namespace {

std::once_flag curl_once;
bool curl_ready = false;

void init_curl() {
  std::call_once(curl_once, [] { curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool has_bad_header_byte(std::string_view s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

// Parts of an address through libcurl's URL parser.
struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> parse_url(const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) return std::nullopt;
  UrlParts p{parsed->part(UrlPart::scheme).value_or(""), parsed->part(UrlPart::host).value_or(""),
             parsed->part(UrlPart::port, true).value_or("")};
  for (auto& c : p.scheme) c = ascii_lower(c);
  for (auto& c : p.host) c = ascii_lower(c);
  return p;
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  return join_url(base, location, {.any_scheme = true});
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 in dotted form.
  if (host.starts_with("127.")) {
    int dots = 0;
    for (char c : host) {
      if (c == '.') ++dots;
      else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
  }
  return false;
}

bool is_credential_header(const Request& r, std::string_view name) {
  if (same_name(name, "Authorization") || same_name(name, "Proxy-Authorization") || same_name(name, "Cookie"))
    return true;
  for (const auto& s : r.secret_headers)
    if (same_name(s, name)) return true;
  return false;
}

bool carries_credentials(const Request& r) {
  for (const auto& [name, value] : r.headers)
    if (is_credential_header(r, name)) return true;
  return false;
}

Failure make_failure(Failure::Kind kind, std::vector<std::string> causes, const std::string& url) {
  Failure f;
  f.kind = kind;
  f.causes = std::move(causes);
  f.url = url;
  return f;
}

constexpr std::pair<int, std::string_view> reasons[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
    {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
    {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"}, {425, "Too Early"},
};

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests and responses

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::del: return "DELETE";
    case Method::head: return "HEAD";
  }
  return "GET";
}

namespace {
Request request_of(Method method, std::string url) {
  Request r;
  r.method = method;
  r.url = std::move(url);
  return r;
}
}  // namespace

Request Request::get(std::string url) { return request_of(Method::get, std::move(url)); }
Request Request::post(std::string url) { return request_of(Method::post, std::move(url)); }
Request Request::put(std::string url) { return request_of(Method::put, std::move(url)); }
Request Request::del(std::string url) { return request_of(Method::del, std::move(url)); }

Request& Request::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::secret_header(std::string name, std::string value) {
  secret_headers.push_back(name);
  return header(std::move(name), std::move(value));
}

Request& Request::bearer(std::string_view key) { return header("Authorization", fmt::format("Bearer {}", key)); }

Request& Request::json(const Json& value) {
  body = dump_json(value);
  return header("Content-Type", "application/json");
}

Request& Request::form(const Pairs& fields) {
  body = form_encode(fields);
  return header("Content-Type", "application/x-www-form-urlencoded");
}

Request& Request::query(const Pairs& fields) {
  if (fields.empty()) return *this;
  const auto hash = url.find('#');
  std::string fragment;
  if (hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  const auto q = url.find('?');
  if (q == std::string::npos) url += '?';
  else if (q + 1 != url.size() && url.back() != '&') url += '&';
  url += form_encode(fields);
  url += fragment;
  return *this;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return std::nullopt;
}

std::string Response::text() const { return lossy_utf8(body); }

Outcome<Json> Response::json() const {
  auto parsed = parse_json_strict(body, StrictOptions{.reject_duplicate_keys = false});
  if (!parsed)
    return std::unexpected(make_failure(Failure::Kind::body, {fmt::format("yanıt JSON olarak okunamadı: {}", parsed.error())}, url));
  return std::move(*parsed);
}

std::string_view reason_phrase(int status) {
  for (const auto& [code, text] : reasons)
    if (code == status) return text;
  return {};
}

Outcome<Response> require_success(Response response) {
  if (response.status >= 400 && response.status <= 599) {
    Failure f = make_failure(Failure::Kind::status, {}, response.url);
    f.status = response.status;
    return std::unexpected(std::move(f));
  }
  return response;
}

std::string form_encode(const Pairs& fields) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  auto put = [&](std::string_view s) {
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += '&';
    first = false;
    put(name);
    out += '=';
    put(value);
  }
  return out;
}

bool is_loopback_url(std::string_view url) {
  auto parts = parse_url(std::string(url));
  return parts && (parts->scheme == "http" || parts->scheme == "https") && is_loopback_host(parts->host);
}

namespace {

// A block of the address space: its first bytes and prefix length, and
// whether an address in it may be reached over the internet.
struct Block {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;
  bool reachable = false;
};

bool in_block(const unsigned char* a, const Block& b) {
  const int whole = b.bits / 8, rest = b.bits % 8;
  if (std::memcmp(a, b.bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b.bytes[static_cast<std::size_t>(whole)] & mask);
}

// Whether the most specific block that holds the address lets it be reached;
// an address in no block is reachable.
bool reachable_in(const unsigned char* a, const std::vector<Block>& table) {
  const Block* best = nullptr;
  for (const Block& b : table)
    if (in_block(a, b) && (!best || b.bits > best->bits)) best = &b;
  return !best || best->reachable;
}

std::vector<Block> make_table(int family, std::initializer_list<std::tuple<const char*, int, bool>> rows) {
  std::vector<Block> table;
  for (const auto& [text, bits, reachable] : rows) {
    Block b;
    b.bits = bits;
    b.reachable = reachable;
    inet_pton(family, text, b.bytes.data());
    table.push_back(b);
  }
  return table;
}

// The IANA IPv4 special-purpose address registry, by its "globally reachable"
// column, and multicast, which no web page is served from.
const std::vector<Block>& ipv4_blocks() {
  static const std::vector<Block> table = make_table(AF_INET, {
      {"0.0.0.0", 8, false},         // "this network"
      {"10.0.0.0", 8, false},        // private use
      {"100.64.0.0", 10, false},     // shared address space (carrier-grade NAT)
      {"127.0.0.0", 8, false},       // loopback
      {"169.254.0.0", 16, false},    // link local
      {"172.16.0.0", 12, false},     // private use
      {"192.0.0.0", 24, false},      // IETF protocol assignments
      {"192.0.0.9", 32, true},       // port control protocol anycast
      {"192.0.0.10", 32, true},      // TURN anycast
      {"192.0.2.0", 24, false},      // documentation
      {"192.168.0.0", 16, false},    // private use
      {"198.18.0.0", 15, false},     // benchmarking
      {"198.51.100.0", 24, false},   // documentation
      {"203.0.113.0", 24, false},    // documentation
      {"224.0.0.0", 4, false},       // multicast
      {"240.0.0.0", 4, false},       // reserved, and the limited broadcast 255.255.255.255
  });
  return table;
}

// The IANA IPv6 special-purpose address registry by the same column, with the
// deprecated site-local block and multicast. The forms that carry an IPv4
// address are judged by it before this table is asked.
const std::vector<Block>& ipv6_blocks() {
  static const std::vector<Block> table = make_table(AF_INET6, {
      {"64:ff9b:1::", 48, false},    // local-use IPv4/IPv6 translation
      {"100::", 64, false},          // discard only
      {"100:0:0:1::", 64, false},    // dummy prefix
      {"2001::", 23, false},         // IETF protocol assignments (Teredo among them)
      {"2001:1::1", 128, true},      // port control protocol anycast
      {"2001:1::2", 128, true},      // TURN anycast
      {"2001:1::3", 128, true},      // DNS-SD service registration anycast
      {"2001:3::", 32, true},        // AMT
      {"2001:4:112::", 48, true},    // AS112
      {"2001:20::", 28, true},       // ORCHIDv2
      {"2001:30::", 28, true},       // drone remote ID entity tags
      {"2001:db8::", 32, false},     // documentation
      {"3fff::", 20, false},         // documentation
      {"5f00::", 16, false},         // segment routing SIDs
      {"fc00::", 7, false},          // unique local
      {"fe80::", 10, false},         // link local
      {"fec0::", 10, false},         // site local (deprecated)
      {"ff00::", 8, false},          // multicast
  });
  return table;
}

bool public_ipv4(const unsigned char* a) { return reachable_in(a, ipv4_blocks()); }

// The IPv4 address an IPv6 address carries, by the forms that name one:
// IPv4-compatible (::/96, the unspecified and loopback addresses among them),
// IPv4-mapped (::ffff:0:0/96), NAT64 (64:ff9b::/96) and 6to4 (2002::/16).
const unsigned char* carried_ipv4(const unsigned char* a) {
  static constexpr unsigned char compatible[12] = {};
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, compatible, 12) == 0 || std::memcmp(a, mapped, 12) == 0 || std::memcmp(a, nat64, 12) == 0)
    return a + 12;
  if (a[0] == 0x20 && a[1] == 0x02) return a + 2;
  return nullptr;
}

bool public_ipv6(const unsigned char* a) {
  if (const unsigned char* v4 = carried_ipv4(a)) return public_ipv4(v4);
  return reachable_in(a, ipv6_blocks());
}

// The numeric form and port of a socket address; false for other families.
bool peer_of(const sockaddr* address, std::string& ip, unsigned& port, bool& is_public) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
    is_public = public_ipv4(bytes);
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
    is_public = public_ipv6(reinterpret_cast<const unsigned char*>(&in6->sin6_addr));
  } else {
    return false;
  }
  ip = text;
  return true;
}

// A public-only request may reach this peer: a public address, or a loopback
// fake that a test allowed.
bool peer_permitted(std::string_view ip, unsigned port, bool is_public) {
  if (is_public) return true;
  return test_hooks::peer_allowed != nullptr && test_hooks::peer_allowed(ip, port);
}

}  // namespace

bool public_peer_ip(std::string_view ip) {
  const std::string text(ip);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return public_ipv4(bytes);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return public_ipv6(bytes);
  return false;
}

ClientOptions set_browser_user_agent(ClientOptions options) {
  std::erase_if(options.default_headers, [](const Header& h) { return same_name(h.first, "User-Agent"); });
  options.default_headers.emplace_back("User-Agent", std::string(browser_user_agent));
  return options;
}

std::string transfer_failure_cause(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OK:
    case CURLE_OPERATION_TIMEDOUT: return {};  // the reason says it all
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "adres geçersiz";
    case CURLE_COULDNT_RESOLVE_PROXY: return "vekil sunucunun adı bulunamadı";
    case CURLE_COULDNT_RESOLVE_HOST: return "sunucunun adı bulunamadı";
    case CURLE_COULDNT_CONNECT: return "sunucuya ulaşılamadı";
    case CURLE_WEIRD_SERVER_REPLY: return "sunucunun yanıtı anlaşılamadı";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "HTTP/2 bağlantısı koptu";
    case CURLE_PARTIAL_FILE: return "yanıt yarıda kesildi";
    case CURLE_WRITE_ERROR: return "yanıt işlenemedi";
    case CURLE_TOO_MANY_REDIRECTS: return "çok fazla yönlendirme";
    case CURLE_ABORTED_BY_CALLBACK: return "istek yarıda bırakıldı";
    case CURLE_GOT_NOTHING: return "sunucu yanıt vermeden bağlantıyı kapattı";
    case CURLE_SEND_ERROR: return "istek sunucuya iletilemedi";
    case CURLE_RECV_ERROR: return "sunucuyla bağlantı koptu";
    case CURLE_BAD_CONTENT_ENCODING: return "yanıtın sıkıştırması çözülemedi";
    case CURLE_FILESIZE_EXCEEDED: return "yanıt izin verilen boyutu aşıyor";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED: return "güvenli bağlantı (TLS) kurulamadı";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return "sunucunun güvenlik sertifikası doğrulanamadı";
    default: return fmt::format("ağ hatası (kod {})", curl_code);
  }
}

std::string transport_error_text(const Failure& failure) {
  if (failure.kind == Failure::Kind::status) return fmt::format("hizmet hatayla yanıt verdi (HTTP {})", failure.status);
  std::string_view base = failure.kind == Failure::Kind::timeout   ? "zaman aşımı, sunucudan yanıt gelmedi"
                          : failure.kind == Failure::Kind::connect ? "bağlantı kurulamadı"
                                                                   : "istek gönderilemedi";
  std::vector<std::string> causes;
  for (const auto& c : failure.causes)
    if (!c.empty()) causes.push_back(c);
  if (causes.empty()) return std::string(base);
  return fmt::format("{} ({})", base, fmt::join(causes, ": "));
}

// ---------------------------------------------------------------------------
// The client

namespace {

// An easy handle with the multi handle that drives it. The multi handle owns
// the connection cache, so a kept-alive connection is used only by the one
// thread that holds the slot; libcurl does not support a connection cache (or
// a cookie store) used by transfers on several threads at once.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string origin;  // "scheme://host:port" of its last transfer
  bool sound = true;   // false once libcurl failed in a way the slot should not outlive

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// Idle slots kept per client; more run at once when needed, and the least
// recently used ones beyond this are closed when they come back.
constexpr std::size_t max_idle_slots = 8;

// One cookie in libcurl's Netscape line format, keyed by domain, path and name.
using CookieJar = std::map<std::string, std::string>;

}  // namespace

struct Client::Shared {
  ClientOptions options;
  // DNS cache and TLS sessions, shared by every slot under `locks`. Made with
  // the first transfer (see ready_share), so that libcurl and its TLS library
  // are started only by an application that goes on the network.
  std::once_flag share_once;
  CURLSH* share = nullptr;
  std::string share_failure;  // why the share could not be made
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Slot>> idle;  // most recently used last

  // The client's cookie store (when it keeps one). Each transfer starts from a
  // copy in its own handle and writes back only what its replies changed.
  std::mutex cookie_mutex;
  CookieJar cookies;

  ~Shared() {
    idle.clear();  // the slots leave the share before it is cleaned up
    if (share) curl_share_cleanup(share);
  }
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(static_cast<std::size_t>(data)).lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(static_cast<std::size_t>(data)).unlock();
}

struct Transfer {
  const ChunkSink* sink = nullptr;
  int max_redirects = 0;
  Response head;
  bool head_done = false;
  bool follow = false;          // this response is a redirect that we follow
  bool sink_ended = false;      // the sink asked to stop
  std::string body;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_upload = 0;
  std::string refused_peer;  // the address a public-only request was kept from
};

// A public-only request opens sockets only towards permitted peers; libcurl
// then tries the name's next address, if any.
curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  std::string ip;
  unsigned port = 0;
  bool is_public = false;
  if (purpose == CURLSOCKTYPE_IPCXN &&
      (!peer_of(&address->addr, ip, port, is_public) || !peer_permitted(ip, port, is_public))) {
    t->refused_peer = ip.empty() ? std::string("?") : ip;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The same check on the connection the request is about to use, reused ones included.
int check_prerequest(void* user, char* primary_ip, char*, int primary_port, int) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view ip = primary_ip ? std::string_view(primary_ip) : std::string_view();
  if (!peer_permitted(ip, static_cast<unsigned>(primary_port), public_peer_ip(ip))) {
    t->refused_peer = ip.empty() ? std::string("?") : std::string(ip);
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  t->last_activity = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    t->head = Response{};
    t->head_done = false;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      int code = 0;
      std::size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
      t->head.status = code;
      t->head.reason = std::string(trim_ows(rest.substr(i)));
    }
    return size * count;
  }
  const auto trimmed = trim_ows(line);
  if (trimmed.empty()) {
    if (t->head.status >= 200 || t->head.status == 0) {
      t->head_done = true;
      if (t->head.reason.empty()) t->head.reason = std::string(reason_phrase(t->head.status));
      t->follow = t->max_redirects > 0 && is_followed_redirect(t->head.status) && t->head.header("Location");
    }
    return size * count;
  }
  const auto colon = trimmed.find(':');
  if (colon != std::string_view::npos)
    t->head.headers.emplace_back(std::string(trimmed.substr(0, colon)), std::string(trim_ows(trimmed.substr(colon + 1))));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  t->last_activity = std::chrono::steady_clock::now();
  if (t->follow) return chunk.size();
  if (t->sink) {
    if (!(*t->sink)(t->head, chunk)) {
      t->sink_ended = true;
      return 0;
    }
    return chunk.size();
  }
  t->body.append(chunk);
  return chunk.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (ulnow != t->last_upload) {
    t->last_upload = ulnow;
    t->last_activity = std::chrono::steady_clock::now();
  }
  return 0;
}

Failure::Kind kind_of(CURLcode code, bool head_done) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Failure::Kind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return Failure::Kind::connect;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP2:
    case CURLE_WRITE_ERROR:
      return head_done ? Failure::Kind::body : Failure::Kind::send;
    default: return Failure::Kind::send;
  }
}

std::string no_proxy_list() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list = v;
      break;
    }
  }
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.1,::1";
  return list;
}

struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() {
    if (list) curl_slist_free_all(list);
  }
};

// A slot of the client's pool, held for one exchange and all its redirects and
// given back when the lease ends.
class Lease {
 public:
  explicit Lease(Client::Shared& shared) : shared_(shared) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { give_back(); }

  // The slot held, taken on first use: an idle one that last talked to
  // `origin`, else the most recently used idle one, else a new one. Null when
  // libcurl cannot make a handle.
  Slot* acquire(const std::string& origin) {
    if (!slot_) slot_ = take(origin);
    return slot_.get();
  }

 private:
  std::unique_ptr<Slot> take(const std::string& origin) {
    {
      std::lock_guard lock(shared_.pool_mutex);
      auto& idle = shared_.idle;
      if (!idle.empty()) {
        auto pick = std::prev(idle.end());
        for (auto it = idle.end(); it != idle.begin();) {
          --it;
          if ((*it)->origin == origin) {
            pick = it;
            break;
          }
        }
        auto slot = std::move(*pick);
        idle.erase(pick);
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->easy = curl_easy_init();
    slot->multi = curl_multi_init();
    if (!slot->easy || !slot->multi) return nullptr;
    return slot;
  }

  void give_back() {
    if (!slot_ || !slot_->sound) return;
    std::unique_ptr<Slot> closed;  // closed once the pool's lock is released
    std::lock_guard lock(shared_.pool_mutex);
    auto& idle = shared_.idle;
    if (idle.size() >= max_idle_slots) {
      closed = std::move(idle.front());
      idle.erase(idle.begin());
    }
    idle.push_back(std::move(slot_));
  }

  Client::Shared& shared_;
  std::unique_ptr<Slot> slot_;
};

// The key of a cookie line (domain, tail match, path, secure, expiry, name,
// value, tab-separated): its domain, path and name.
std::string cookie_key(std::string_view line) {
  if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
  std::array<std::string_view, 7> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto tab = line.find('\t');
    fields[i] = line.substr(0, tab);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fmt::format("{}\t{}\t{}", fields[0], fields[2], fields[5]);
}

// The cookies the handle holds now.
CookieJar cookies_of(CURL* easy) {
  CookieJar jar;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return jar;
  for (curl_slist* i = list; i; i = i->next) {
    std::string line = i->data;
    jar[cookie_key(line)] = std::move(line);
  }
  curl_slist_free_all(list);
  return jar;
}

// The handle's cookies become a copy of the client's store; the copy is answered.
CookieJar load_cookies(Client::Shared& shared, CURL* easy) {
  CookieJar copy;
  {
    std::lock_guard lock(shared.cookie_mutex);
    copy = shared.cookies;
  }
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine, with no file
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  for (const auto& [key, line] : copy) curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  return copy;
}

// Writes back what this transfer's replies set, changed or removed, so that a
// transfer running at the same time keeps its own changes.
void store_cookies(Client::Shared& shared, const CookieJar& before, const CookieJar& after) {
  std::lock_guard lock(shared.cookie_mutex);
  for (const auto& [key, line] : after) {
    const auto was = before.find(key);
    if (was == before.end() || was->second != line) shared.cookies[key] = line;
  }
  for (const auto& [key, line] : before) {
    if (after.contains(key)) continue;
    const auto now = shared.cookies.find(key);
    if (now != shared.cookies.end() && now->second == line) shared.cookies.erase(now);
  }
}

}  // namespace

Result<Client> Client::create(ClientOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  return Client(std::move(shared));
}

const ClientOptions& Client::options() const { return shared_->options; }

namespace {

// One exchange without redirect handling. `deadline` bounds the whole request.
// The slot's handle is left reset (its connections kept) whatever the outcome.
Outcome<Transfer> transfer_once(Client::Shared& shared, Slot& slot, const ClientOptions& options,
                                const Request& request, const ChunkSink* sink, std::stop_token stop,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
  using namespace std::chrono;
  const auto fail_with = [&](Failure::Kind kind, std::vector<std::string> causes) {
    return std::unexpected(make_failure(kind, std::move(causes), request.url));
  };

  // Headers: the defaults that the request does not replace, then the request's own.
  SlistGuard headers;
  bool has_content_type = false, has_expect = false;
  auto add = [&](const std::string& name, const std::string& value) -> bool {
    if (name.empty() || has_bad_header_byte(name) || has_bad_header_byte(value) ||
        name.find(':') != std::string::npos)
      return false;
    // libcurl drops "Name:" (no value); "Name;" sends the header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.list, line.c_str());
    if (!next) return false;
    headers.list = next;
    return true;
  };
  for (const auto& [name, value] : options.default_headers) {
    bool replaced = false;
    for (const auto& h : request.headers) replaced = replaced || same_name(h.first, name);
    if (!replaced && !add(name, value)) return fail_with(Failure::Kind::send, {"geçersiz başlık: " + lossy_utf8(name)});
  }
  for (const auto& [name, value] : request.headers) {
    if (!add(name, value)) return fail_with(Failure::Kind::send, {"geçersiz başlık: " + lossy_utf8(name)});
    has_content_type = has_content_type || same_name(name, "Content-Type");
    has_expect = has_expect || same_name(name, "Expect");
  }
  if (request.body) {
    // No "Expect: 100-continue" round trip, and no Content-Type of libcurl's choosing.
    if (!has_expect) headers.list = curl_slist_append(headers.list, "Expect:");
    if (!has_content_type) headers.list = curl_slist_append(headers.list, "Content-Type:");
  }

  CURL* easy = slot.easy;
  CURLM* multi = slot.multi;
  Transfer t;
  t.sink = sink;
  t.max_redirects = options.max_redirects;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string no_proxy = no_proxy_list();
  // No option of this transfer (pointers into this frame among them) outlives it.
  struct ResetOnExit {
    CURL* easy;
    ~ResetOnExit() { curl_easy_reset(easy); }
  } reset{easy};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, shared.share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  if (options.connect_timeout) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
  if (deadline) {
    const auto left = duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
    if (left <= 0) return fail_with(Failure::Kind::timeout, {"işlem süresi doldu"});
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  }
  if (request.public_peers_only) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, check_prerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  }
  SlistGuard resolve;
  if (test_hooks::resolve_entries != nullptr) {
    for (const auto& entry : test_hooks::resolve_entries())
      if (curl_slist* next = curl_slist_append(resolve.list, entry.c_str())) resolve.list = next;
    if (resolve.list) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.list);
  }
  std::string trusted;
  if (test_hooks::trusted_certificates != nullptr) trusted = test_hooks::trusted_certificates();
  if (!trusted.empty()) {
    curl_blob blob{trusted.data(), trusted.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  std::optional<CookieJar> cookies_before;
  if (options.cookie_store) cookies_before = load_cookies(shared, easy);
  if (headers.list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

  switch (request.method) {
    case Method::get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
    case Method::head: curl_easy_setopt(easy, CURLOPT_NOBODY, 1L); break;
    case Method::post: curl_easy_setopt(easy, CURLOPT_POST, 1L); break;
    default: curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str()); break;
  }
  if (request.body || request.method == Method::post) {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (request.method != Method::post)
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
  }

  std::optional<milliseconds> read_timeout = options.read_timeout;
  if (request.read_timeout && (!read_timeout || *request.read_timeout < *read_timeout))
    read_timeout = request.read_timeout;

  curl_multi_add_handle(multi, easy);
  std::atomic<bool> stopped{false};
  bool idle_expired = false;
  CURLcode result = CURLE_OK;
  {
    std::stop_callback wake(stop, [&] {
      stopped = true;
      curl_multi_wakeup(multi);
    });
    bool connected = false;
    for (;;) {
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        slot.sound = false;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        break;
      }
      if (stopped || stop.stop_requested()) {
        stopped = true;
        break;
      }
      int wait_ms = 1000;
      if (read_timeout) {
        const auto now = steady_clock::now();
        if (!connected) {
          curl_off_t pre = 0;
          curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
          if (pre > 0) {
            connected = true;
            if (t.last_activity < now) t.last_activity = now;
          }
        }
        if (connected) {
          const auto idle_until = t.last_activity + *read_timeout;
          if (now >= idle_until) {
            idle_expired = true;
            break;
          }
          wait_ms = static_cast<int>(std::min<long long>(wait_ms, duration_cast<milliseconds>(idle_until - now).count() + 1));
        } else {
          wait_ms = 20;
        }
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }
  curl_multi_remove_handle(multi, easy);
  if (cookies_before) {
    store_cookies(shared, *cookies_before, cookies_of(easy));
    // Ends the handle's cookie engine and frees its list of cookie files, which
    // a reset would leave behind.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  }

  if (stopped) return fail_with(Failure::Kind::stopped, {"istek durduruldu"});
  if (result != CURLE_OK && !t.refused_peer.empty()) {
    auto refused = make_failure(Failure::Kind::connect, {"internette olmayan adrese bağlanılmadı: " + t.refused_peer},
                                request.url);
    refused.address_refused = true;
    return std::unexpected(std::move(refused));
  }
  if (idle_expired)
    return fail_with(Failure::Kind::timeout,
                     {fmt::format("{} ms boyunca sunucudan veri gelmedi", read_timeout->count())});
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && t.sink_ended)) {
    // libcurl's own English words go to the log; the failure says in Turkish
    // what kind of fault it was.
    std::string detail = errbuf;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    const std::string_view library = curl_easy_strerror(result);
    log_detail("http", detail.empty() || detail == library ? std::string(library)
                                                           : fmt::format("{}: {}", library, lossy_utf8(detail)));
    std::vector<std::string> causes;
    if (std::string cause = transfer_failure_cause(result); !cause.empty()) causes.push_back(std::move(cause));
    return fail_with(kind_of(result, t.head_done), std::move(causes));
  }
  t.head.url = request.url;
  return t;
}

}  // namespace

namespace {

// Starts libcurl and makes the client's share, once; empty when both are
// ready, else why not. The first transfer of any client may start libcurl on
// its own thread: libcurl's global start is thread-safe from 7.84 on.
std::string ready_share(Client::Shared& shared) {
  std::call_once(shared.share_once, [&shared] {
    init_curl();
    if (!curl_ready) {
      shared.share_failure = "HTTP istemcisi hazırlanamadı: libcurl başlatılamadı";
      return;
    }
    CURLSH* share = curl_share_init();
    if (!share) {
      shared.share_failure = "HTTP istemcisi hazırlanamadı: paylaşım tanıtıcısı oluşturulamadı";
      return;
    }
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &shared.locks);
    // Connections and cookies stay out of the share: libcurl supports neither
    // being used by transfers on several threads at once.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    shared.share = share;
  });
  return shared.share_failure;
}

Outcome<Response> perform(const std::shared_ptr<Client::Shared>& shared, const ClientOptions& options, Request request,
                          const ChunkSink* sink, std::stop_token stop);

}  // namespace

Outcome<Response> Client::send(const Request& request, std::stop_token stop) const {
  return perform(shared_, shared_->options, request, nullptr, stop);
}

Outcome<Response> Client::stream(const Request& request, const ChunkSink& sink, std::stop_token stop) const {
  return perform(shared_, shared_->options, request, &sink, stop);
}

namespace {

Outcome<Response> perform(const std::shared_ptr<Client::Shared>& shared, const ClientOptions& options, Request request,
                          const ChunkSink* sink, std::stop_token stop) {
  using namespace std::chrono;
  std::optional<steady_clock::time_point> deadline;
  if (options.total_timeout) deadline = steady_clock::now() + *options.total_timeout;
  if (request.total_timeout) {
    const auto own = steady_clock::now() + *request.total_timeout;
    if (!deadline || own < *deadline) deadline = own;
  }
  if (std::string why = ready_share(*shared); !why.empty())
    return std::unexpected(make_failure(Failure::Kind::send, {std::move(why)}, request.url));
  int redirects = 0;
  Lease lease(*shared);
  for (;;) {
    const auto parts = parse_url(request.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
      return std::unexpected(make_failure(Failure::Kind::send, {"geçersiz adres: " + lossy_utf8(request.url)}, request.url));
    if (parts->scheme == "http" && !is_loopback_host(parts->host) && carries_credentials(request))
      return std::unexpected(make_failure(
          Failure::Kind::send, {"kimlik bilgisi şifrelenmemiş bağlantıyla gönderilmez: " + lossy_utf8(request.url)},
          request.url));

    const std::string origin = fmt::format("{}://{}:{}", parts->scheme, parts->host, parts->port);
    Slot* slot = lease.acquire(origin);
    if (!slot)
      return std::unexpected(make_failure(Failure::Kind::send, {"libcurl tanıtıcısı oluşturulamadı"}, request.url));
    auto done = transfer_once(*shared, *slot, options, request, sink, stop, deadline);
    slot->origin = origin;
    if (!done) return std::unexpected(std::move(done.error()));
    Transfer& t = *done;
    if (!t.follow) {
      Response r = std::move(t.head);
      r.body = std::move(t.body);
      return r;
    }
    if (redirects >= options.max_redirects)
      return std::unexpected(make_failure(
          Failure::Kind::send, {fmt::format("çok fazla yönlendirme (en çok {})", options.max_redirects)}, request.url));
    ++redirects;
    const auto next = resolve_url(request.url, *t.head.header("Location"));
    const auto next_parts = next ? parse_url(*next) : std::nullopt;
    if (!next_parts || (next_parts->scheme != "http" && next_parts->scheme != "https"))
      return std::unexpected(make_failure(Failure::Kind::send, {"geçersiz yönlendirme adresi"}, request.url));
    if (request.redirect_allowed && !request.redirect_allowed(*next)) {
      auto refused = make_failure(Failure::Kind::send, {"yönlendirme adresi izin verilmeyen bir adres: " + lossy_utf8(*next)},
                                  request.url);
      refused.address_refused = true;
      return std::unexpected(std::move(refused));
    }
    // Credentials stay with the origin they were meant for.
    if (next_parts->scheme != parts->scheme || next_parts->host != parts->host || next_parts->port != parts->port) {
      std::erase_if(request.headers, [&](const Header& h) { return is_credential_header(request, h.first); });
    }
    const int status = t.head.status;
    if ((status == 301 || status == 302 || status == 303) && request.method != Method::head &&
        (status == 303 || request.method == Method::post)) {
      request.method = Method::get;
      request.body.reset();
      std::erase_if(request.headers, [](const Header& h) {
        return same_name(h.first, "Content-Type") || same_name(h.first, "Content-Length");
      });
    }
    request.url = *next;
  }
}

}  // namespace

}  // namespace zelvo::http
