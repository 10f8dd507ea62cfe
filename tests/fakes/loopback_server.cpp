#include "fakes/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zelvo::testing {

namespace {

// Changes ASCII letters only and ignores the locale, which is what header names need.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are kept as they are: "a%20b+c" becomes "a b c", while "%zz" and a cut-off
// "%4" at the end stay unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

}  // namespace

// Header names are compared without regard to case, and the first of several equal headers wins.
// Query names, in contrast, must match exactly.
std::optional<std::string> RawRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same(n, name)) return v;
  return std::nullopt;
}

std::optional<std::string> RawRequest::query_param(std::string_view name) const {
  for (const auto& [n, v] : form_decode(query))
    if (n == name) return v;
  return std::nullopt;
}

// Order and repeated names are kept, and empty parts are dropped: "a=1&&b&c=x=y" gives a="1", b=""
// and c="x=y", since only the first "=" splits.
HeaderList form_decode(std::string_view text) {
  HeaderList out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const auto part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    out.emplace_back(percent_decode(part.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1)));
  }
  return out;
}

// ---------------------------------------------------------------------------

bool Exchange::send_raw(std::string_view data) {
  // Bytes a handler writes itself are its reply: no 404 follows them on a
  // kept-alive connection, where the client would read it as the next answer.
  replied_ = true;
  return send_bytes(data);
}

// Writes everything or marks the exchange closed, after which each further write fails at once. It
// leaves `replied_` alone, so an interim answer can go out without counting as the reply.
bool Exchange::send_bytes(std::string_view data) {
  if (closed_) return false;
  while (!data.empty()) {
    if (ssl_) {
      // The length parameter is an int, so one call is given at most 1 MiB and the loop sends the
      // rest.
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would end the
    // test process.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      closed_ = true;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Head and body are joined and sent as one write. The reply counts as given even if sending fails,
// so no 404 is tried after it.
void Exchange::reply(int status, std::string_view body, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  replied_ = true;
  send_bytes(out);
}

void Exchange::reply_json(int status, std::string_view json_text) {
  reply(status, json_text, {{"Content-Type", "application/json"}});
}

// Starts a body of unknown length. The handler then calls `chunk` as often as it likes and must
// finish with `end_chunked`, or the client keeps waiting for more.
void Exchange::begin_chunked(int status, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "Transfer-Encoding: chunked\r\n\r\n";
  replied_ = true;
  send_bytes(out);
}

bool Exchange::chunk(std::string_view data) {
  // A chunk of length zero would mark the end of the body, so empty data is not sent.
  if (data.empty()) return !closed_;
  char size[32];
  // The size is written in hexadecimal: 26 bytes are announced as "1a".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out = size;
  out += data;
  out += "\r\n";
  return send_bytes(out);
}

void Exchange::end_chunked() { send_bytes("0\r\n\r\n"); }

void Exchange::pause(std::chrono::milliseconds duration) {
  std::unique_lock l(server_.m_);
  // Waiting releases the server's mutex, so other connections carry on. The destructor's
  // notification ends the pause early, and a wake-up caused by a newly logged request just
  // continues it.
  server_.cv_.wait_for(l, duration, [&] { return server_.stopping_.load(); });
}

void Exchange::close() {
  // The socket is only shut down here. The descriptor belongs to `serve`, which closes it once it
  // has been taken off the list of open ones.
  if (closed_) return;
  ::shutdown(fd_, SHUT_RDWR);
  closed_ = true;
  replied_ = true;
}

bool Exchange::stopping() const { return server_.stopping_; }

// ---------------------------------------------------------------------------

LoopbackServer::LoopbackServer() { start(); }

LoopbackServer::LoopbackServer(const TlsIdentity& tls) {
  // A peer that goes away mid-write must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  tls_ = SSL_CTX_new(TLS_server_method());
  if (!tls_) throw std::runtime_error("SSL_CTX_new");
  // The memory BIO reads the PEM text in place without copying it, so the text must outlive the
  // BIO; `tls` does.
  const auto load = [](const std::string& pem) { return BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())); };
  BIO* cert_bio = load(tls.certificate_pem);
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = load(tls.key_pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  const bool ok = cert && key && SSL_CTX_use_certificate(tls_, cert) == 1 && SSL_CTX_use_PrivateKey(tls_, key) == 1 &&
                  SSL_CTX_check_private_key(tls_) == 1;
  // The context holds its own references by now, so these are released on success and on failure;
  // both calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    // The destructor does not run for a constructor that throws, so the context is freed by hand.
    SSL_CTX_free(tls_);
    throw std::runtime_error("the TLS identity cannot be used");
  }
  start();
}

void LoopbackServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is read back below. Servers can thus run side
  // by side without agreeing on numbers.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket already listens, so a client can connect as soon as the
  // constructor returns.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The flag is set and the sockets are shut down under the lock, then sleepers
// are woken. The acceptor is joined first, so that no connection thread can be added while the
// others are being collected.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard l(m_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard l(m_);
    threads.swap(threads_);
  }
  // Joined without the lock, because each connection thread takes it once more to remove its
  // descriptor.
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  if (tls_) SSL_CTX_free(tls_);
}

std::string LoopbackServer::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

void LoopbackServer::on(std::string method, std::string pattern, Handler handler) {
  std::lock_guard l(m_);
  routes_.emplace_back(std::move(method), std::move(pattern), std::move(handler));
}

// Searches from the newest route back, so a test overrides a route by registering it again. The
// caller uses the pointer after the lock is released, so an entry must stay at its address while
// `on` adds others.
const Handler* LoopbackServer::find(const std::string& method, const std::string& path) const {
  std::lock_guard l(m_);
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    const auto& [m, pattern, handler] = *it;
    if (m != "*" && m != method) continue;
    const bool prefix = !pattern.empty() && pattern.back() == '*';
    if (prefix ? path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1)) : path == pattern)
      return &handler;
  }
  return nullptr;
}

std::vector<RawRequest> LoopbackServer::requests() const {
  std::lock_guard l(m_);
  return log_;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard l(m_);
  return log_.size();
}

bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(m_);
  // The count is checked again after the wait, so a stop or a timeout gives false unless enough
  // requests are there. Requests are logged before their handler runs, so true does not mean they
  // have been answered.
  return cv_.wait_for(l, timeout, [&] { return log_.size() >= n || stopping_; }) && log_.size() >= n;
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout lets the loop look at the stop flag even when no one connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Each write goes out at once, as a real server's streamed reply does:
    // otherwise a small write waits for the peer's delayed acknowledgement
    // (about 40 ms), a delay of this server's and none of the client's.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard l(m_);
    // Checked again under the lock that the destructor holds while it sets the flag. Either this
    // descriptor is listed in time to be shut down there, or it is closed here and gets no thread.
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Handles one connection from start to end. `buffer` carries over from request to request, so
// bytes of a following request that arrive early are not lost.
void LoopbackServer::serve(int fd) {
  std::string buffer;
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      ++failed_handshakes_;
      if (ssl) SSL_free(ssl);
      // Empties OpenSSL's error queue for this thread, so the failed handshake leaves no stale
      // entries behind.
      ERR_clear_error();
      std::lock_guard l(m_);
      std::erase(open_fds_, fd);
      ::close(fd);
      return;
    }
  }
  // Reads more bytes into the buffer; false on close, error or stop.
  auto fill = [&]() -> bool {
    for (;;) {
      if (stopping_) return false;
      // Bytes OpenSSL has already decrypted are no longer visible to poll. Without this test the
      // thread would wait for the socket although data is at hand.
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r == 0) continue;
        if (r < 0) return false;
      }
      char tmp[16384];
      const ssize_t n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buffer.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
  };

  // Serves requests until the peer or the server ends the connection.
  const auto run = [&] {
    // Being a lambda, it can be left with a plain `return` in the middle of a body, and the
    // cleanup after the call still runs.
    bool open = true;
    while (open) {
      std::size_t head_end;
      // Gives up without a reply when the peer stops sending or when more than 1 MiB has arrived
      // without the blank line that ends the head.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (buffer.size() > (1u << 20) || !fill()) {
          open = false;
          break;
        }
      if (!open) break;
      RawRequest req;
      req.head = buffer.substr(0, head_end + 4);
      std::string_view head(req.head);
      const auto line_end = head.find("\r\n");
      const auto request_line = head.substr(0, line_end);
      // Splitting at the first and the last space turns "GET /a?b=1 HTTP/1.1" into the method
      // "GET" and the target "/a?b=1", which then gives the path "/a" and the query "b=1".
      const auto sp1 = request_line.find(' ');
      const auto sp2 = request_line.rfind(' ');
      req.method = std::string(request_line.substr(0, sp1));
      req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
      const auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      std::string_view rest = head.substr(line_end + 2);
      // The head ends with an empty line, so a line break is found each time and the loop stops
      // there, also when there are no headers.
      while (!rest.empty()) {
        const auto e = rest.find("\r\n");
        const auto line = rest.substr(0, e);
        rest = rest.substr(e + 2);
        if (line.empty()) break;
        const auto colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // A line without a colon is kept whole as a name with an empty value.
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      buffer.erase(0, head_end + 4);

      Exchange ex(*this, fd, ssl);
      // The client holds its body back until it sees this, so it must go out before the body is
      // read. `send_bytes` keeps it from counting as the reply.
      if (auto expect = req.header("Expect"); expect && same(*expect, "100-continue"))
        ex.send_bytes("HTTP/1.1 100 Continue\r\n\r\n");
      std::string raw_body;
      if (auto te = req.header("Transfer-Encoding"); te && same(*te, "chunked")) {
        for (;;) {
          std::size_t e;
          while ((e = buffer.find("\r\n")) == std::string::npos)
            if (!fill()) return;
          // `e` is the length of the size line. For "5\r\nhello\r\n" it is 1 and the size is 5, so
          // 1 + 2 + 5 + 2 = 10 bytes are awaited and removed. Parsing stops at the first character
          // that is not a hex digit, which skips chunk extensions.
          const std::size_t size = std::stoul(buffer.substr(0, e), nullptr, 16);
          while (buffer.size() < e + 2 + size + 2)
            if (!fill()) return;
          // The raw form keeps the size lines and line breaks, while `body` gets the data alone.
          raw_body += buffer.substr(0, e + 2 + size + 2);
          req.body += buffer.substr(e + 2, size);
          buffer.erase(0, e + 2 + size + 2);
          if (size == 0) break;
        }
      } else if (auto cl = req.header("Content-Length")) {
        const std::size_t size = std::stoul(*cl);
        while (buffer.size() < size)
          if (!fill()) return;
        req.body = buffer.substr(0, size);
        raw_body = req.body;
        buffer.erase(0, size);
      }
      req.raw = req.head + raw_body;
      {
        std::lock_guard l(m_);
        // Logged once it is complete and before the handler runs, so a test can see a request
        // whose reply is still held back. A request cut off in its body is not logged.
        log_.push_back(req);
      }
      cv_.notify_all();

      // Called without the server's mutex, so a handler may pause or read the log itself.
      if (const Handler* h = find(req.method, req.path)) (*h)(req, ex);
      // Covers an unknown path as well as a handler that wrote nothing; the client would otherwise
      // wait for an answer.
      if (!ex.replied_) ex.reply(404, "not found");
      if (ex.closed_) break;
      if (auto c = req.header("Connection"); c && same(*c, "close")) break;
    }
  };
  run();
  if (ssl) {
    // Sends the TLS closing notice while the socket is still open.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  std::lock_guard l(m_);
  // Removed and closed under one lock. The destructor then cannot shut down a number that has been
  // closed and given to another socket in the meantime.
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace zelvo::testing
