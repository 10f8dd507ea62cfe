/*
 * Receives the browser's redirect on a loopback port and turns it into an authorization code or a
 * failure sentence. An open listener gives its port for the redirect address; wait_for_redirect
 * then blocks, accepts one connection at a time, reads its request line and lets decide judge it.
 * The sockets are non-blocking and each wait is a short poll, so the deadlines and the stop token
 * are looked at regularly. The accepted descriptor belongs to the loop, and each path through it
 * closes that descriptor before going on.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "auth/auth.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/url.h"

namespace zelvo::auth {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds both the loop and the buffer of read_request_line: each recv asks only for what is left,
// so out cannot grow past it.
constexpr std::size_t max_request_line = 8192;

std::string os_error(int err) { return errno_text(err); }

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a browser that has gone away from ending the process with SIGPIPE. The
    // write gives up without a report, because the outcome does not depend on the page.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Answers and closes one connection. What the browser still sends (the rest
// of its headers) is read off first, briefly, so that closing does not reset
// the connection before the reply has been read.
void answer_and_close(int fd, std::string_view reply) {
  write_all(fd, reply);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  // Limits the reading to 16 rounds of at most 50 ms, 800 ms in total, so that a talkative client
  // cannot hold the loop.
  for (int i = 0; i < 16; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) break;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
  }
  ::close(fd);
}

int remaining_ms(Clock::time_point until) {
  // Clamped to 0 because poll takes a negative timeout as endless. With 250 ms left the result is
  // 100, with 30 left it is 30.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, 100));  // short slices: the stop token is looked at
}

// Tells the caller what to do next: line means judge what was read, even if incomplete; idle drops
// this connection and waits for another; overall ends the whole wait.
enum class Read { line, idle, overall };

// Reads until the end of the request line, at most 8192 bytes.
Read read_request_line(int fd, std::string& out, Clock::time_point connection_end, Clock::time_point overall_end,
                       const std::stop_token& stop) {
  char buf[max_request_line];
  while (out.size() < max_request_line && out.find('\n') == std::string::npos) {
    const auto now = Clock::now();
    // Checked before the connection's own limit, so that the whole wait ends when both have
    // passed.
    if (now >= overall_end || stop.stop_requested()) return Read::overall;
    if (now >= connection_end) return Read::idle;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(std::min(connection_end, overall_end)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Read::line;  // a read failure counts as what was read so far
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, max_request_line - out.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Read::line;  // closed, or failed: what was read is all there is
    out.append(buf, static_cast<std::size_t>(n));
  }
  return Read::line;
}

std::string request_line_of(std::string_view raw) {
  std::string text = lossy_utf8(raw);
  if (auto lf = text.find('\n'); lf != std::string::npos) text.resize(lf);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::optional<std::string> second_word(std::string_view line) {
  // "GET /callback?code=x HTTP/1.1" gives "/callback?code=x"; fewer than two words give nothing.
  std::size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (start == i) return std::nullopt;
    if (word == 1) return std::string(line.substr(start, i - start));
  }
  return std::nullopt;
}

// The outcome of a /callback request, checks in their order.
Result<std::string> decide(std::string_view line, std::string_view expected_state) {
  auto target = second_word(line);
  if (!target) return fail("Geçersiz yönlendirme isteği.");
  // The request normally holds only a path, so a host is put in front to make it parse; the port
  // is left out because only path and query are read.
  const std::string address = "http://127.0.0.1" + *target;
  auto parsed = Url::parse(address);
  if (!parsed) return fail(parsed.error());
  const std::string path = parsed->part(UrlPart::path).value_or("");
  const std::string query = parsed->part(UrlPart::query).value_or("");
  if (path != "/callback") return fail("Beklenmeyen yönlendirme adresi.");
  // query_param starts at the first "?", so one is put back.
  const std::string q = "?" + query;
  // A callback that does not carry this sign-in's state is not trusted, even to say it was refused.
  auto state = query_param(q, "state");
  if (!state || *state != expected_state) return fail("Güvenlik doğrulaması başarısız (state uyuşmuyor).");
  if (auto error = query_param(q, "error")) return fail(fmt::format("Giriş reddedildi: {}", *error));
  auto code = query_param(q, "code");
  if (!code) return fail("Yetki kodu gelmedi.");
  return *code;
}

}  // namespace

Result<RedirectListener> RedirectListener::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  return RedirectListener(fd, ntohs(addr.sin_port));
}

// The source is left with -1, so its destructor closes nothing.
RedirectListener::RedirectListener(RedirectListener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), port_(std::exchange(o.port_, 0)) {}

RedirectListener& RedirectListener::operator=(RedirectListener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    port_ = std::exchange(o.port_, 0);
  }
  return *this;
}

RedirectListener::~RedirectListener() { close(); }

void RedirectListener::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string redirect_reply(bool success) {
  const std::string_view message = success
                                       ? "Giriş tamamlandı. Bu sekmeyi kapatıp Vadri Zelvo uygulamasına dönebilirsiniz."
                                       : "Giriş tamamlanamadı. Vadri Zelvo uygulamasına dönüp yeniden deneyin.";
  const std::string page = fmt::format(
      "<!doctype html><meta charset=utf-8><title>Vadri Zelvo</title><p style=\"font:16px system-ui;margin:3rem\">{}</p>",
      message);
  // page.size() counts bytes, as Content-Length requires; a letter such as "ş" takes two in UTF-8.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

Result<std::string> wait_for_redirect(RedirectListener& listener, std::string_view expected_state,
                                      const RedirectLimits& limits, std::stop_token stop) {
  // Fixed once, so further connections do not extend the wait.
  const auto overall_end = Clock::now() + limits.total;
  const std::string timed_out = "Giriş zaman aşımına uğradı (5 dakika).";
  for (;;) {
    if (Clock::now() >= overall_end || stop.stop_requested()) return fail(timed_out);
    pollfd p{listener.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(overall_end));
    if (ready < 0 && errno != EINTR) return fail(os_error(errno));
    if (ready <= 0) continue;
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      // These only mean that this connection is gone or not ready, so the wait goes on.
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) continue;
      return fail(os_error(err));
    }
    std::string raw;
    const Read read = read_request_line(fd, raw, Clock::now() + limits.per_connection, overall_end, stop);
    if (read == Read::overall) {
      ::close(fd);
      return fail(timed_out);
    }
    if (read == Read::idle) {  // a connection that says nothing is not allowed to hold the sign-in
      ::close(fd);
      continue;
    }
    const std::string line = request_line_of(raw);
    // Other requests, such as one for an icon, get a 404 and the wait goes on. Once the line
    // contains "/callback", the result is final, even when decide refuses it.
    if (line.find("/callback") == std::string::npos) {
      answer_and_close(fd, not_found_reply);
      continue;
    }
    auto outcome = decide(line, expected_state);
    // The page tells whether the redirect was accepted; the token exchange has not happened yet.
    answer_and_close(fd, redirect_reply(outcome.has_value()));
    return outcome;
  }
}

}  // namespace zelvo::auth
