// The loopback redirect listener, driven over raw sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "auth/auth.h"

namespace zelvo::auth {
namespace {

using namespace std::chrono_literals;

// Drives the loopback redirect listener as a browser would, through plain TCP sockets, and checks
// both what the wait returns and the bytes each connection gets back. In the table test the
// listener is opened first and waits on a second thread, while the test thread plays the
// connections one after another, reading each until it closes. The wait's result is compared only
// after that thread is joined. The timeout test instead waits on its own thread with one silent
// connection already open.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL matters when the listener has already closed: without it the send would raise
// SIGPIPE and end the whole test program. A failed send is ignored here and shows up in the
// compared replies.
void send_text(int fd, std::string_view s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// Everything the listener answers, until it closes (bounded).
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  // With a silent peer, 200 polls of 50 ms end the read after about 10 seconds instead of hanging
  // the test.
  for (int i = 0; i < 200; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// One browser connection: the chunks it sends (with a pause between them).
struct Conn {
  // An empty list is a connection that sends nothing. A last chunk that is empty means the client
  // closes its sending side.
  std::vector<std::string> chunks;
};

struct Case {
  const char* name;
  std::vector<Conn> connections;
  Result<std::string> want;
  std::vector<std::string> replies;  // what each connection got back
};

const std::string ok_page = redirect_reply(true);
const std::string fail_page = redirect_reply(false);
const std::string not_found(not_found_reply);
const std::string state = "DogruDurum123";

Conn get(const std::string& target) { return Conn{{"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"}}; }

TEST(Redirect, ReplyPagesAreExact) {
  // Content-Length counts bytes, so page.size() is right even though the Turkish letters take two
  // bytes each in UTF-8.
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Vadri Zelvo</title><p style=\"font:16px system-ui;margin:3rem\">"
      "Giriş tamamlandı. Bu sekmeyi kapatıp Vadri Zelvo uygulamasına dönebilirsiniz.</p>";
  EXPECT_EQ(ok_page, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_NE(fail_page.find("Giriş tamamlanamadı. Vadri Zelvo uygulamasına dönüp yeniden deneyin."), std::string::npos);
}

TEST(Redirect, TableOfBrowserRequests) {
  const std::string cb = "/callback?code=K1&state=" + state;
  const Case cases[] = {
      {"favicon first, then the callback", {get("/favicon.ico"), get(cb)}, std::string("K1"), {not_found, ok_page}},
      {"trailing slash", {get("/callback/?code=K1&state=" + state)}, fail("Beklenmeyen yönlendirme adresi."), {fail_page}},
      {"error with the right state", {get("/callback?error=access_denied&state=" + state)},
       fail("Giriş reddedildi: access_denied"), {fail_page}},
      {"error without state", {get("/callback?error=access_denied")},
       fail("Güvenlik doğrulaması başarısız (state uyuşmuyor)."), {fail_page}},
      {"error with an old state", {get("/callback?error=x&code=K1&state=EskiDurum")},
       fail("Güvenlik doğrulaması başarısız (state uyuşmuyor)."), {fail_page}},
      {"no code", {get("/callback?state=" + state)}, fail("Yetki kodu gelmedi."), {fail_page}},
      {"empty code passes", {get("/callback?code=&state=" + state)}, std::string(""), {ok_page}},
      {"no target", {Conn{{"/callback\r\n\r\n"}}}, fail("Geçersiz yönlendirme isteği."), {fail_page}},
      {"split request line", {Conn{{"GET /call", "back?code=K%2B2&state=" + state + " HTTP/1.1\r\n\r\n"}}},
       std::string("K+2"), {ok_page}},
      {"an idle connection, then the callback", {Conn{{}}, get(cb)}, std::string("K1"), {"", ok_page}},
      {"empty request, then the callback", {Conn{{""}}, get(cb)}, std::string("K1"), {not_found, ok_page}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = RedirectListener::open();
    ASSERT_TRUE(listener) << listener.error();
    Result<std::string> got = fail("not run");
    // The first limit bounds the whole wait, the second a single connection, so the idle case is
    // dropped after 300 ms and the callback still arrives in time.
    std::thread waiter([&] { got = wait_for_redirect(*listener, state, RedirectLimits{10s, 300ms}); });
    std::vector<std::string> replies;
    for (const auto& conn : c.connections) {
      const int fd = connect_to(listener->port());
      ASSERT_GE(fd, 0);
      for (std::size_t i = 0; i < conn.chunks.size(); ++i) {
        // The pause makes the chunks likely to arrive in separate reads, yet stays well under the
        // 300 ms limit.
        if (i > 0) std::this_thread::sleep_for(50ms);
        send_text(fd, conn.chunks[i]);
      }
      // Sending an empty string puts nothing on the wire; the half-close is what the listener sees
      // as end of input, and the reply can still be read.
      if (!conn.chunks.empty() && conn.chunks.back().empty()) ::shutdown(fd, SHUT_WR);
      replies.push_back(read_all(fd));
      ::close(fd);
    }
    // Joining first makes it sound to read `got`, which the other thread writes.
    waiter.join();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(replies, c.replies);
  }
}

TEST(Redirect, TimesOutAndReleasesThePort) {
  auto listener = RedirectListener::open();
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->port();
  // An idle browser connection does not keep the wait past its limit.
  const int idle = connect_to(port);
  // The connection limit of 5 s is far longer than the 400 ms total, so only the total can end
  // this wait promptly.
  auto got = wait_for_redirect(*listener, state, RedirectLimits{400ms, 5s});
  EXPECT_EQ(got, fail("Giriş zaman aşımına uğradı (5 dakika)."));
  ::close(idle);
  listener->close();
  EXPECT_EQ(connect_to(port), -1);
}

}  // namespace
}  // namespace zelvo::auth
