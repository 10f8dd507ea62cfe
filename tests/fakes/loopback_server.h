// A loopback HTTP/1.1 server for tests: 127.0.0.1, an ephemeral port, one
// thread per connection, every request logged with its raw bytes (so header
// order and spelling can be checked), scripted replies: whole, chunked
// streams, stalls and abrupt closes. Every wait is bounded and ends when the
// server is destroyed. In its TLS mode every connection is TLS with the
// identity given (fakes/tls_identity.h makes one); a peer that does not
// complete the handshake is never served and never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace zelvo::testing {

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RawRequest {
  std::string raw;     // the bytes as received: request line, headers and body
  std::string head;    // request line and headers, up to and including the blank line
  std::string method;  // "GET"
  std::string target;  // "/path?query"
  std::string path;    // "/path"
  std::string query;   // "query" (without "?")
  HeaderList headers;  // in arrival order, spelled as sent
  std::string body;    // de-chunked when it came chunked

  std::optional<std::string> header(std::string_view name) const;  // ASCII case ignored
  std::optional<std::string> query_param(std::string_view name) const;
};

// Decodes application/x-www-form-urlencoded text ("+" is a space).
HeaderList form_decode(std::string_view text);

class LoopbackServer;

// The reply side of one request.
class Exchange {
 public:
  // A whole reply with Content-Length.
  void reply(int status, std::string_view body = {}, const HeaderList& headers = {});
  void reply_json(int status, std::string_view json_text);
  // A chunked reply: begin, any number of chunks, end.
  void begin_chunked(int status, const HeaderList& headers = {});
  bool chunk(std::string_view data);  // false once the peer is gone
  void end_chunked();
  // Bytes exactly as given; they count as the reply, so none is added.
  bool send_raw(std::string_view data);
  // Waits (bounded) without sending; ends early when the server stops.
  void pause(std::chrono::milliseconds duration);
  // Closes the connection at once.
  void close();
  bool closed() const { return closed_; }
  bool stopping() const;

 private:
  friend class LoopbackServer;
  Exchange(LoopbackServer& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
  bool send_bytes(std::string_view data);
  LoopbackServer& server_;
  int fd_;
  SSL* ssl_;
  bool replied_ = false;
  bool closed_ = false;
};

using Handler = std::function<void(const RawRequest&, Exchange&)>;

class LoopbackServer {
 public:
  LoopbackServer();
  // A TLS server with that identity; throws when it cannot be used.
  explicit LoopbackServer(const TlsIdentity& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https in the TLS mode) followed by the path.
  std::string url(std::string_view path = "") const;

  // Exact path, or a prefix when the pattern ends in "*"; method "*" matches any.
  // Later routes are tried first, so a test can override a default.
  void on(std::string method, std::string pattern, Handler handler);

  std::vector<RawRequest> requests() const;
  std::size_t request_count() const;
  // Waits (bounded) until at least `n` requests arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Connections accepted so far.
  std::size_t connection_count() const { return connections_; }
  // TLS mode: connections whose handshake failed (a plain-HTTP peer, say).
  std::size_t failed_handshakes() const { return failed_handshakes_; }

 private:
  friend class Exchange;
  void start();
  void accept_loop();
  void serve(int fd);
  const Handler* find(const std::string& method, const std::string& path) const;

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> failed_handshakes_{0};
  SSL_CTX* tls_ = nullptr;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::tuple<std::string, std::string, Handler>> routes_;
  std::vector<RawRequest> log_;
  std::vector<std::thread> threads_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

}  // namespace zelvo::testing
