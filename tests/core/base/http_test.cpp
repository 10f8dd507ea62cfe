/*
 * Runs the HTTP client against servers on the loopback interface, then compares what the caller
 * got back with what the server logged. Most tests register handlers on a LoopbackServer, build a
 * client from short_limits() or roomy_limits(), send a request and inspect the outcome; the
 * handlers script stalls, cuts, redirects and chunking through their Exchange. The concurrency
 * tests rest on bulk_exchange() and add_bulk_routes(), which both derive a body from its number,
 * so neither side has to tell the other what to expect. Hooks and counters touched by other
 * threads are read only after a lock, a join or a finished transfer. A few checks at the end need
 * no server and cover form encoding, error texts and loopback URLs.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/detail_log.h"
#include "base/http.h"
#include "base/sse.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using http::Client;
using http::ClientOptions;
using http::Failure;
using http::Request;
using testing::Exchange;
using testing::LoopbackServer;
using testing::RawRequest;

// Client::create gives a result that may hold an error. The check is EXPECT_TRUE because the
// ASSERT macros return void and do not compile in a function that returns a value.
Client make_client(ClientOptions o = {}) {
  auto c = Client::create(std::move(o));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// The 300 ms read limit has to stay well above the pauses of the scripted handlers that keep
// sending (at most 20 ms) and well below the 5 s stalls, or tests would time out for the wrong
// reason.
ClientOptions short_limits() {
  ClientOptions o;
  o.connect_timeout = 2s;
  o.read_timeout = 300ms;
  return o;
}

// Runs two stall scripts against four pairs of limits, eight transfers in all. The effective limit
// is 300 ms in each of them, so one expected text fits all.
TEST(HttpTransport, StalledReplyTripsTheReadLimit) {
  struct Case {
    const char* name;
    std::function<void(Exchange&)> script;
  };
  const Case cases[] = {
      {"before the head", [](Exchange& ex) { ex.pause(5s); }},
      {"in the middle of the body",
       [](Exchange& ex) {
         // The head promises 100 bytes and only the 4 of "half" follow, so the client has to go on
         // waiting for the other 96 until its limit ends the transfer.
         ex.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
         ex.pause(5s);
         ex.close();
       }},
  };
  // The client's limit, or a request's own, whichever is shorter.
  struct Limits {
    // An empty value means that side sets no limit.
    std::optional<std::chrono::milliseconds> client, request;
  };
  // 300 ms is either the only limit or the shorter one. The last pair shows that a request asking
  // for 20 s cannot lengthen the client's 300 ms.
  const Limits limits[] = {{300ms, std::nullopt}, {20s, 300ms}, {std::nullopt, 300ms}, {300ms, 20s}};
  for (const auto& c : cases) {
    for (const auto& l : limits) {
      SCOPED_TRACE(fmt::format("{}, client {} ms, request {} ms", c.name, l.client ? l.client->count() : 0,
                               l.request ? l.request->count() : 0));
      LoopbackServer server;
      server.on("GET", "/slow", [&](const RawRequest&, Exchange& ex) { c.script(ex); });
      ClientOptions o = short_limits();
      // Replaces the 300 ms from short_limits(), with no limit at all in the third pair, so that
      // only the request's own value can end the stall.
      o.read_timeout = l.client;
      Request request = Request::get(server.url("/slow"));
      request.read_timeout = l.request;
      auto r = make_client(o).send(request);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, Failure::Kind::timeout);
      // The text quotes the limit that took effect, so this also catches the longer of the two
      // being applied: with 20 s in force the number would differ.
      EXPECT_EQ(http::transport_error_text(r.error()),
                "zaman aşımı, sunucudan yanıt gelmedi (300 ms boyunca sunucudan veri gelmedi)");
    }
  }
}

// A byte every 20 ms keeps resetting the 300 ms read limit, so that one cannot fire. The whole
// drip would last at least 200 * 20 ms = 4 s, which leaves the 400 ms total limit as the one to
// end it.
TEST(HttpTransport, SlowDripStillEndsAtTheTotalLimit) {
  LoopbackServer server;
  server.on("GET", "/drip", [](const RawRequest&, Exchange& ex) {
    ex.begin_chunked(200);
    for (int i = 0; i < 200 && ex.chunk("x"); ++i) ex.pause(20ms);
  });
  ClientOptions o = short_limits();
  o.total_timeout = 400ms;
  auto r = make_client(o).send(Request::get(server.url("/drip")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Failure::Kind::timeout);
}

TEST(HttpTransport, ClosedPortIsAConnectionFailure) {
  std::string url;
  {
    // The server lives only to obtain a port that was free a moment ago. Once it is destroyed at
    // the end of this block, nothing listens there and the connection attempt is turned down.
    LoopbackServer gone;
    url = gone.url("/x");
  }
  auto r = make_client(short_limits()).send(Request::get(url));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Failure::Kind::connect);
  EXPECT_EQ(http::transport_error_text(r.error()), "bağlantı kurulamadı (sunucuya ulaşılamadı)");
}

TEST(HttpTransport, ConnectionDroppedMidBodyIsABodyFailure) {
  LoopbackServer server;
  server.on("GET", "/cut", [](const RawRequest&, Exchange& ex) {
    // Announces 50 bytes and delivers 9 before closing, so the head arrives complete and the
    // failure can only concern the body.
    ex.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly-this");
    ex.close();
  });
  auto r = make_client(short_limits()).send(Request::get(server.url("/cut")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Failure::Kind::body);
  // The kind is body, yet the text opens with the same words as a send failure; only the cause in
  // parentheses tells the two apart.
  EXPECT_EQ(http::transport_error_text(r.error()), "istek gönderilemedi (yanıt yarıda kesildi)");
}

// What libcurl says of a failed transfer is English ("Couldn't connect to
// server: Failed to connect to 127.0.0.1 port 1 after 0 ms…"): a user reads a
// Turkish cause of its kind, and libcurl's words go to the detail log only.
std::mutex detail_mutex;
// Guarded by detail_mutex. keep_detail appends to it, and the test below empties it before each
// case so that it can count the entries of a single transfer.
std::vector<std::string> details;
// Formats tag and detail into a string of its own, so an entry stays valid after the storage
// behind the two views is gone.
void keep_detail(std::string_view tag, std::string_view detail) {
  std::lock_guard l(detail_mutex);
  details.push_back(fmt::format("[{}] {}", tag, detail));
}

// A peer on the loopback that answers whatever comes with a plain HTTP reply
// at once and hangs up: a TLS handshake towards it fails.
class PlainTextPeer {
 public:
  // The address is zeroed, so bind gets port 0 and the kernel picks a free one, which getsockname
  // reads back. The socket listens before the thread starts: a client connecting right after
  // construction is queued even if the thread has not reached poll yet.
  PlainTextPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size), 0);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      // Waits at most 5 s for a connection. Without that bound, accept would block forever when no
      // client comes, and the join in the destructor with it. One connection is served, then the
      // thread ends.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      constexpr std::string_view reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    });
  }
  // The thread uses fd_ in poll and accept, so it must have finished before the descriptor is
  // closed; otherwise the number could already belong to another file.
  ~PlainTextPeer() {
    thread_.join();
    ::close(fd_);
  }
  std::string https_url() const { return fmt::format("https://127.0.0.1:{}/x", port_); }

 private:
  int fd_ = -1;
  // In host byte order, as ntohs left it, ready to be printed into the URL.
  unsigned port_ = 0;
  std::thread thread_;
};

TEST(HttpErrors, TransferFailuresReadInTurkishAndLibcurlsWordsAreLogged) {
  LoopbackServer server;
  // Closes without sending a byte. The connection itself worked, which is why this case is a send
  // failure and not a connect failure.
  server.on("GET", "/nothing", [](const RawRequest&, Exchange& ex) { ex.close(); });
  std::string closed;
  {
    LoopbackServer gone;
    closed = gone.url("/x");
  }
  PlainTextPeer plain;
  const std::string tls = plain.https_url();
  struct Case {
    std::string url;
    Failure::Kind kind;
    std::string text;
    std::string logged;  // a piece of libcurl's own description
  };
  // The user's text is compared in full, but libcurl's words only by a fragment, because the rest
  // of its message carries ports and timings or depends on the TLS library.
  const Case cases[] = {
      {closed, Failure::Kind::connect, "bağlantı kurulamadı (sunucuya ulaşılamadı)", "Couldn't connect to server"},
      {tls, Failure::Kind::connect, "bağlantı kurulamadı (güvenli bağlantı (TLS) kurulamadı)", "SSL"},
      {server.url("/nothing"), Failure::Kind::send, "istek gönderilemedi (sunucu yanıt vermeden bağlantıyı kapattı)",
       "Server returned nothing"},
  };
  set_detail_log(keep_detail);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    {
      // The lock sits in a block of its own so that it is released before send(). The transfer
      // reports through keep_detail, which takes the same non-recursive mutex and would otherwise
      // deadlock.
      std::lock_guard l(detail_mutex);
      details.clear();
    }
    auto r = make_client(short_limits()).send(Request::get(c.url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(http::transport_error_text(r.error()), c.text);
    std::lock_guard l(detail_mutex);
    // One failed transfer must leave exactly one entry: none would lose libcurl's words, two would
    // mean the same failure was reported twice.
    ASSERT_EQ(details.size(), 1u);
    EXPECT_TRUE(details[0].starts_with("[http] ")) << details[0];
    EXPECT_NE(details[0].find(c.logged), std::string::npos) << details[0];
  }
  // Uninstalls the hook, so that failures provoked by later tests do not pile up in details.
  set_detail_log(nullptr);

  // A cause no loopback peer can give (a name the resolver does not know).
  EXPECT_EQ(http::transfer_failure_cause(6 /* CURLE_COULDNT_RESOLVE_HOST */), "sunucunun adı bulunamadı");
  EXPECT_EQ(http::transfer_failure_cause(60 /* CURLE_PEER_FAILED_VERIFICATION */),
            "sunucunun güvenlik sertifikası doğrulanamadı");
  // A timeout gets no cause from its code, since the text of its kind already says it. An unknown
  // code falls back to a message that carries the number.
  EXPECT_EQ(http::transfer_failure_cause(28 /* CURLE_OPERATION_TIMEDOUT */), "");
  EXPECT_EQ(http::transfer_failure_cause(4242), "ağ hatası (kod 4242)");
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
void add_hops(LoopbackServer& server) {
  server.on("*", "/hop/*", [](const RawRequest& r, Exchange& ex) {
    // "/hop/" is five characters long, so "/hop/10" leaves "10".
    const int n = std::stoi(r.path.substr(5));
    // The end of the chain echoes the method and body that reached it, which lets a test see what
    // the redirects did to the request.
    if (n == 0) return ex.reply(200, r.method + ":" + r.body);
    const int status = r.query == "keep" ? 307 : 302;
    // The query is carried along to the next hop, so that a chain started with ?keep answers 307
    // at each step and not just at the first.
    ex.reply(status, "", {{"Location", "/hop/" + std::to_string(n - 1) + (r.query.empty() ? "" : "?" + r.query)}});
  });
}

TEST(HttpTransport, RedirectLimits) {
  LoopbackServer server;
  add_hops(server);
  const Client client = make_client(short_limits());

  // short_limits() leaves max_redirects at its default. /hop/10 needs ten redirects to reach
  // /hop/0 and still passes; /hop/11 needs one more and fails, which pins the default at ten.
  auto ten = client.send(Request::get(server.url("/hop/10")));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->url, server.url("/hop/0"));

  auto eleven = client.send(Request::get(server.url("/hop/11")));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind, Failure::Kind::send);
  EXPECT_TRUE(http::transport_error_text(eleven.error()).starts_with("istek gönderilemedi ("));

  ClientOptions off = short_limits();
  // With zero, redirects are not followed and do not count as failures: the caller gets the first
  // 302 itself and can read where it points.
  off.max_redirects = 0;
  auto first = make_client(off).send(Request::get(server.url("/hop/3")));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->reason, "Found");
  EXPECT_EQ(first->header("location"), "/hop/2");
}

// A 302 turns a POST into a GET and drops the body, as browsers do, while a 307 must repeat method
// and body unchanged.
TEST(HttpTransport, RedirectMethodRules) {
  LoopbackServer server;
  add_hops(server);
  const Client client = make_client(short_limits());
  Request post = Request::post(server.url("/hop/1"));
  post.body = "payload";
  auto changed = client.send(post);
  ASSERT_TRUE(changed.has_value());
  // Nothing after the colon means the payload was dropped together with the method.
  EXPECT_EQ(changed->body, "GET:");

  Request keep = Request::post(server.url("/hop/1?keep"));
  keep.body = "payload";
  auto kept = client.send(keep);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->body, "POST:payload");
}

TEST(HttpTransport, CredentialsNeverTravelInClearOffThisComputer) {
  LoopbackServer server;
  server.on("GET", "/here", [](const RawRequest&, Exchange& ex) { ex.reply(200, "ok"); });
  // Another origin on this computer: localhost instead of 127.0.0.1.
  const std::string other = "http://localhost:" + std::to_string(server.port()) + "/here";
  server.on("GET", "/away", [&](const RawRequest&, Exchange& ex) { ex.reply(302, "", {{"Location", other}}); });
  const Client client = make_client(short_limits());

  struct Case {
    const char* name;
    Request request;
  };
  const Case refused[] = {
      {"bearer", Request::get("http://vendor.invalid/api").bearer("k")},
      {"secret header", Request::get("http://10.1.2.3/api").secret_header("X-Desktop-Key", "k")},
      {"cookie", Request::get("http://example.invalid/").header("Cookie", "s=1")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = client.send(c.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Failure::Kind::send);
    EXPECT_NE(http::transport_error_text(r.error()).find("şifrelenmemiş"), std::string::npos);
  }

  // Loopback is fine, and a redirect to another origin drops the credential.
  ASSERT_TRUE(client.send(Request::get(server.url("/here")).bearer("k1")).has_value());
  ASSERT_TRUE(client.send(Request::get(server.url("/away")).bearer("k2").secret_header("X-Desktop-Key", "k3")));
  const auto log = server.requests();
  // The three entries are /here, /away and the /here that the redirect led to. Both host names
  // reach the same server, so the request after the redirect appears in the same log.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer k1");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer k2");
  EXPECT_EQ(log[1].header("X-Desktop-Key"), "k3");
  EXPECT_FALSE(log[2].header("Authorization"));
  EXPECT_FALSE(log[2].header("X-Desktop-Key"));
}

TEST(HttpTransport, HeadersArriveInOrderAndEmptyValuesSurvive) {
  LoopbackServer server;
  server.on("POST", "/h", [](const RawRequest&, Exchange& ex) { ex.reply(200); });
  ClientOptions o = short_limits();
  // X-Replaced is also set on the request. The request's value has to win, and the default must
  // not be sent beside it.
  o.default_headers = {{"X-First", "1"}, {"X-Replaced", "default"}};
  Request r = Request::post(server.url("/h")).header("X-Empty", "").header("X-Replaced", "mine").json(Json{{"a", 1}});
  ASSERT_TRUE(make_client(o).send(r).has_value());
  const auto raw = server.requests().at(0).head;
  // One search over adjoining lines checks order and content together: the default comes first,
  // then the request's headers in the order they were added. The empty value is sent as
  // "X-Empty:", where libcurl would drop a header given to it in that plain form.
  EXPECT_NE(raw.find("\r\nX-First: 1\r\nX-Empty:\r\nX-Replaced: mine\r\nContent-Type: application/json\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("default"), std::string::npos);
  // libcurl can add "Expect: 100-continue" to an upload by itself; the client must not let that
  // through.
  EXPECT_EQ(raw.find("Expect"), std::string::npos);
  EXPECT_EQ(server.requests().at(0).body, R"({"a":1})");

  // A line break inside a value would start a header of its own on the wire. The request has to
  // fail before anything is sent, so the server still counts only the POST above.
  auto bad = make_client(o).send(Request::get(server.url("/h")).header("X-Evil", "a\r\nInjected: 1"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpTransport, StatusBodiesAndDecoding) {
  LoopbackServer server;
  server.on("GET", "/missing", [](const RawRequest&, Exchange& ex) { ex.reply_json(404, R"({"message":"yok"})"); });
  server.on("GET", "/bad-json", [](const RawRequest&, Exchange& ex) { ex.reply(200, "{nope"); });
  // The literal is split because "\xffb" would be read as one hexadecimal escape, with the b as a
  // further digit.
  server.on("GET", "/latin", [](const RawRequest&, Exchange& ex) { ex.reply(200, "a\xff" "b"); });
  const Client client = make_client(short_limits());

  auto missing = client.send(Request::get(server.url("/missing")));
  ASSERT_TRUE(missing.has_value());  // any status is a response
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_EQ(missing->json()->at("message"), "yok");
  // send() treats a 404 as an ordinary response; require_success() is the step that turns it into
  // a failure carrying the status.
  auto refused = http::require_success(*missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 404);
  EXPECT_EQ(http::transport_error_text(refused.error()), "hizmet hatayla yanıt verdi (HTTP 404)");

  auto bad = client.send(Request::get(server.url("/bad-json")));
  ASSERT_TRUE(bad.has_value());
  // The transfer succeeded, so broken JSON shows up only on decoding, and as a body failure.
  auto parsed = bad->json();
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, Failure::Kind::body);

  auto latin = client.send(Request::get(server.url("/latin")));
  ASSERT_TRUE(latin.has_value());
  // text() puts U+FFFD, the bytes EF BF BD, in place of the byte that is not valid UTF-8 and keeps
  // its neighbours.
  EXPECT_EQ(latin->text(), "a\xEF\xBF\xBD" "b");
}

TEST(HttpTransport, CopiesShareOneConnectionPool) {
  LoopbackServer server;
  server.on("GET", "/p", [](const RawRequest&, Exchange& ex) { ex.reply(200, "ok"); });
  const Client a = make_client(short_limits());
  // The requests run one after the other, so the first connection is idle again when b needs one.
  // A pool per copy would open a second connection.
  const Client b = a;
  ASSERT_TRUE(a.send(Request::get(server.url("/p"))).has_value());
  ASSERT_TRUE(b.send(Request::get(server.url("/p"))).has_value());
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.connection_count(), 1u);
}

// Mixes CRLF and LF endings, a comment, an id, data with no space and with two spaces after the
// colon, and multi-byte letters. It has five blocks but gives four events, since a block with a
// name and no data is not dispatched.
const std::string sse_stream =
    "event: start\r\ndata: {\"a\":1}\r\n\r\n: comment\nid: 7\ndata:x\ndata:  y\n\n"
    "data: Türkçe ğüşıöç\n\nevent: only-name\n\ndata: son\n\n";

// Parsing the stream in one piece gives the reference. The same bytes then travel whole, one at a
// time and in random pieces, and must give equal events even when a CRLF pair or a letter is split
// between chunks.
TEST(HttpStreaming, ChunkBoundariesDoNotChangeTheEvents) {
  SseBuffer whole;
  const auto expected = parse_sse(whole, sse_stream);
  ASSERT_EQ(expected.size(), 4u);

  // The fixed seed gives the same piece sizes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"one", "bytes", "random"};
  for (const auto& mode : names) {
    SCOPED_TRACE(mode);
    LoopbackServer server;
    server.on("GET", "/events", [&](const RawRequest&, Exchange& ex) {
      ex.begin_chunked(200, {{"Content-Type", "text/event-stream"}});
      std::size_t i = 0;
      while (i < sse_stream.size()) {
        // Random pieces are 1 to 9 bytes long. The next line clips a piece to what is left, so i
        // ends exactly at the size of the stream.
        std::size_t n = mode == "one" ? sse_stream.size() : mode == "bytes" ? 1 : 1 + rng() % 9;
        n = std::min(n, sse_stream.size() - i);
        ex.chunk(std::string_view(sse_stream).substr(i, n));
        i += n;
        if (mode != "one") ex.pause(1ms);
      }
      ex.end_chunked();
    });
    SseBuffer buffer;
    std::vector<SseEvent> got;
    int status = 0;
    auto r = make_client(short_limits()).stream(Request::get(server.url("/events")),
                                                [&](const http::Response& head, std::string_view chunk) {
                                                  status = head.status;
                                                  // buffer outlives the single call and holds an
                                                  // unfinished event until the chunk that completes it
                                                  // arrives.
                                                  for (auto& e : parse_sse(buffer, chunk)) got.push_back(std::move(e));
                                                  return true;
                                                });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(r->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(got, expected);
  }
}

// On Linux, /proc/self/task has one directory per live thread of the process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(HttpStreaming, StopEndsARunningTransferAtOnce) {
  // Taken before the server exists and compared after the block has destroyed it, so a thread left
  // behind by either transfer would show up in the second count.
  const std::size_t threads_before = thread_count();
  {
    LoopbackServer server;
    server.on("GET", "/forever", [](const RawRequest&, Exchange& ex) {
      ex.begin_chunked(200);
      // Would run for at least 2000 * 5 ms = 10 s, far beyond the 1 s allowed below, so the
      // transfer cannot pass by simply finishing.
      for (int i = 0; i < 2000 && ex.chunk("data: tick\n\n"); ++i) ex.pause(5ms);
    });
    std::stop_source stop;
    std::chrono::steady_clock::time_point asked;
    int chunks = 0;
    auto r = make_client(short_limits()).stream(
        Request::get(server.url("/forever")),
        [&](const http::Response&, std::string_view) {
          // The third chunk proves the transfer is under way. The sink goes on returning true, so
          // the failure can only come from the stop token.
          if (++chunks == 3) {
            asked = std::chrono::steady_clock::now();
            // Stopped from another thread, as a turn's stop signal would be.
            std::thread([&] { stop.request_stop(); }).join();
          }
          return true;
        },
        stop.get_token());
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Failure::Kind::stopped);
    EXPECT_LT(took, 1s);

    // A sink that has seen enough ends the transfer without a failure.
    auto ended = make_client(short_limits()).stream(Request::get(server.url("/forever")),
                                                    [](const http::Response&, std::string_view) { return false; });
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, 200);
  }
  EXPECT_EQ(thread_count(), threads_before);
}

// ---------------------------------------------------------------------------
// One client used by many threads at once.

// Bytes of reply (or upload) n: a body cut short, spliced with another or
// handed to the wrong transfer does not compare equal.
std::string bulk_bytes(int n) {
  // Lengths run from 192 KiB to just under 448 KiB and differ between neighbouring numbers: n = 0
  // gives 196608 bytes, n = 1 gives 196608 + 7919 = 204527.
  std::string out(192 * 1024 + static_cast<std::size_t>(n) * 7919 % (256 * 1024), '\0');
  // The xorshift steps below would stay at zero forever from a zero state. n + 1 times an odd
  // constant is not zero for n >= 0, and it differs for different n.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(n + 1);
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

// Takes the digits after the last slash, so "/whole/12" and "/stream/12" both give 12.
int bulk_index(const RawRequest& r) { return std::stoi(r.path.substr(r.path.rfind('/') + 1)); }

// /whole/N answers with Content-Length, /stream/N chunked in pieces of a size
// that depends on N; a GET gets bulk_bytes(N), a POST its own body back.
void add_bulk_routes(LoopbackServer& server) {
  server.on("*", "/whole/*", [](const RawRequest& r, Exchange& ex) {
    ex.reply(200, r.method == "POST" ? r.body : bulk_bytes(bulk_index(r)));
  });
  server.on("*", "/stream/*", [](const RawRequest& r, Exchange& ex) {
    const int n = bulk_index(r);
    const std::string body = r.method == "POST" ? r.body : bulk_bytes(n);
    // Pieces range from 512 bytes to 49663: n = 3 gives 512 + 12297 = 12809, while n = 12 wraps
    // around to 512 + 36 = 548.
    const std::size_t piece = 512 + static_cast<std::size_t>(n) * 4099 % (48 * 1024);
    ex.begin_chunked(200, {{"Content-Type", "application/octet-stream"}});
    // substr shortens the last piece to what remains, and the loop stops early once chunk()
    // returns false.
    for (std::size_t i = 0; i < body.size() && ex.chunk(std::string_view(body).substr(i, piece)); i += piece) {
    }
    ex.end_chunked();
  });
}

// With dozens of transfers competing, one may wait longer than short_limits() allows without
// anything being wrong.
ClientOptions roomy_limits() {
  ClientOptions o;
  o.connect_timeout = 10s;
  o.read_timeout = 20s;
  return o;
}

// Exchange n of a mix: whole or streamed reply, GET or an uploaded body echoed
// back, to 127.0.0.1 or (every eighth) to localhost. "" when the reply came
// back intact, else what was wrong.
std::string bulk_exchange(const Client& client, const LoopbackServer& server, int n) {
  // n % 4 picks the kind: 0 whole GET, 1 streamed GET, 2 whole POST, 3 streamed POST. Numbers with
  // n % 8 == 5 go to localhost and are therefore streamed GETs.
  const bool streamed = n % 2 == 1, upload = n % 4 >= 2;
  const std::string host = n % 8 == 5 ? "localhost" : "127.0.0.1";
  const std::string url =
      fmt::format("http://{}:{}/{}/{}", host, server.port(), streamed ? "stream" : "whole", n);
  Request request = upload ? Request::post(url) : Request::get(url);
  // An upload uses the bytes of n + 100000, so a reply made from bulk_bytes(n) instead of the
  // echoed body does not compare equal.
  const std::string expected = bulk_bytes(upload ? n + 100000 : n);
  if (upload) request.header("Content-Type", "application/octet-stream").body = expected;

  std::string got;
  int status = 0;
  http::Outcome<http::Response> r;
  if (streamed) {
    r = client.stream(request, [&](const http::Response& head, std::string_view chunk) {
      status = head.status;
      got.append(chunk);
      return true;
    });
  } else {
    r = client.send(request);
    if (r) {
      status = r->status;
      got = std::move(r->body);
    }
  }
  if (!r) return "failed: " + http::transport_error_text(r.error());
  if (status != 200) return fmt::format("status {}", status);
  if (got.size() != expected.size()) return fmt::format("{} bytes instead of {}", got.size(), expected.size());
  // Sizes are known to be equal here, so the walk over got cannot run past the end of expected.
  const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
  if (diff.first != got.end()) return fmt::format("bytes differ from offset {}", diff.first - got.begin());
  return "";
}

TEST(HttpConcurrency, ManyTransfersThroughOneClientAtOnceArriveIntact) {
  LoopbackServer server;
  add_bulk_routes(server);
  const Client client = make_client(roomy_limits());

  // One after another, the mix runs over one kept-alive connection.
  constexpr int sequential = 16;
  for (int n = 0; n < sequential; ++n) {
    if (n % 8 == 5) continue;  // localhost is another origin, with a connection of its own
    EXPECT_EQ(bulk_exchange(client, server, n), "") << "request " << n;
  }
  EXPECT_EQ(server.connection_count(), 1u);

  // Two waves of 64 at once through the same client (and copies of it); the
  // second starts on connections the first left in the pool.
  constexpr int at_once = 64;
  // Numbers continue after the sequential part: 16 to 79 in the first wave, 80 to 143 in the
  // second, so no body repeats between the two.
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE(fmt::format("wave {}", wave));
    const std::size_t connections_before = server.connection_count();
    // Sized up front and never resized. Each thread writes only the slot of its own i, and the
    // slots are read after the joins, so no lock is needed.
    std::vector<std::string> faults(at_once);
    // Holds the threads back until all 64 have arrived, so the transfers really overlap and do not
    // trickle in as threads start.
    std::latch start(at_once);
    std::vector<std::thread> threads;
    for (int i = 0; i < at_once; ++i) {
      const Client copy = i % 2 ? client : Client(client);
      // copy and i are captured by value because they end with each loop round; the rest is shared
      // by reference and outlives the threads, which are joined within the wave.
      threads.emplace_back([&, copy, i] {
        start.arrive_and_wait();
        faults[i] = bulk_exchange(copy, server, sequential + wave * at_once + i);
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < at_once; ++i) EXPECT_EQ(faults[i], "") << "request " << sequential + wave * at_once + i;
    if (wave == 1) {
      // Fewer than 64 new connections for 64 requests means that at least one came out of the
      // pool.
      EXPECT_LT(server.connection_count() - connections_before, static_cast<std::size_t>(at_once));
    }
  }
}

// A client starts libcurl and its share with its first transfer: first
// transfers of new clients and of copies racing on many threads all arrive.
TEST(HttpConcurrency, FirstTransfersOfNewClientsMayAllStartAtOnce) {
  LoopbackServer server;
  add_bulk_routes(server);
  constexpr int clients = 4;
  constexpr int per_client = 16;
  std::vector<Client> made;
  // No transfer may be made here: it would start the client early, and the race between first
  // transfers would be gone.
  for (int c = 0; c < clients; ++c) made.push_back(make_client(roomy_limits()));
  std::vector<std::string> faults(clients * per_client);
  std::latch start(clients * per_client);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients * per_client; ++i) {
    // Thread i uses client i % 4, and the same remainder picks the kind of exchange. Client 3, for
    // example, starts with 16 streamed uploads racing each other.
    threads.emplace_back([&, copy = made[i % clients], i] {
      start.arrive_and_wait();
      faults[i] = bulk_exchange(copy, server, i);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < clients * per_client; ++i) EXPECT_EQ(faults[i], "") << "request " << i;
}

TEST(HttpConcurrency, APooledHandleCarriesNothingIntoTheNextRequest) {
  LoopbackServer server;
  add_bulk_routes(server);
  server.on("*", "/m", [](const RawRequest& r, Exchange& ex) { ex.reply(200, r.method); });
  const Client client = make_client(roomy_limits());

  // Each request leaves options behind that would change the next one if the
  // handle kept them: method, headers, body, no-body, an ended or stopped stream.
  std::stop_source stopped;
  // Stopped in advance, so that a transfer given this token is over before it begins.
  stopped.request_stop();
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // The order matters, since a step is judged by what the ones before it left behind: the GET
  // after HEAD, for instance, would come back without a body if the no-body option stuck.
  const Step steps[] = {
      {"delete with a header and a body",
       [&] {
         Request r = Request::del(server.url("/m")).header("X-Once", "1");
         r.body = "gövde";
         ASSERT_TRUE(client.send(r).has_value());
       }},
      {"plain get", [&] { EXPECT_EQ(client.send(Request::get(server.url("/m")))->body, "GET"); }},
      {"head",
       [&] {
         Request head = Request::get(server.url("/m"));
         head.method = http::Method::head;
         EXPECT_EQ(client.send(head)->status, 200);
       }},
      {"get after head", [&] { EXPECT_EQ(client.send(Request::get(server.url("/m")))->body, "GET"); }},
      {"stream ended by its sink",
       [&] {
         // The sink declines the first chunk, so the reply is abandoned with most of its body
         // unread.
         auto r = client.stream(Request::get(server.url("/stream/3")), [](const http::Response&, std::string_view) { return false; });
         EXPECT_TRUE(r.has_value());
       }},
      {"stopped before it began",
       [&] {
         auto r = client.send(Request::get(server.url("/whole/4")), stopped.get_token());
         ASSERT_FALSE(r.has_value());
         EXPECT_EQ(r.error().kind, Failure::Kind::stopped);
       }},
      {"whole reply after all that", [&] { EXPECT_EQ(bulk_exchange(client, server, 6), ""); }},
      {"streamed reply after all that", [&] { EXPECT_EQ(bulk_exchange(client, server, 7), ""); }},
  };
  // An ASSERT inside a step returns from that lambda only, so the later steps still run and their
  // requests still reach the log.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
  }

  const auto log = server.requests();
  // The checks below index the first four entries, which come from the DELETE, GET, HEAD and GET
  // steps.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].method, "DELETE");
  EXPECT_EQ(log[0].body, "gövde");
  // Starts after the DELETE, the one request entitled to that method and to X-Once.
  for (std::size_t i = 1; i < log.size(); ++i) {
    SCOPED_TRACE(log[i].target);
    EXPECT_NE(log[i].method, "DELETE");
    EXPECT_FALSE(log[i].header("X-Once"));
    // Uploads carry a length of their own; on a GET or HEAD it could only come from an earlier
    // body.
    if (log[i].method != "POST") {
      EXPECT_FALSE(log[i].header("Content-Length"));
    }
  }
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[2].method, "HEAD");
  EXPECT_EQ(log[3].method, "GET");
}

// The cookie names a request carried, sorted.
std::vector<std::string> cookie_names(const RawRequest& r) {
  std::vector<std::string> names;
  const std::string header = r.header("Cookie").value_or("");
  // "first=1; second=2" yields "first" up to the semicolon at 7, then resumes at 8, strips the
  // space and yields "second". With no further semicolon, end is the header's size, and the step
  // past it ends the loop.
  for (std::size_t at = 0; at < header.size();) {
    auto end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    if (!pair.empty()) names.push_back(pair.substr(0, pair.find('=')));
    at = end + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HttpConcurrency, CookiesSetByTransfersRunningAtOnceAreAllKept) {
  LoopbackServer server;
  std::atomic<bool> second_answered{false};
  // /first holds its reply until /second, sent meanwhile over another handle,
  // has been answered; each sets a cookie of its own.
  server.on("GET", "/first", [&](const RawRequest&, Exchange& ex) {
    testing::eventually([&] { return second_answered.load(); });
    ex.reply(200, "1", {{"Set-Cookie", "first=1; Path=/"}});
  });
  server.on("GET", "/second", [&](const RawRequest&, Exchange& ex) {
    ex.reply(200, "2", {{"Set-Cookie", "second=2; Path=/"}});
    // Set only after the reply has been given, so /first cannot answer ahead of /second.
    second_answered = true;
  });
  server.on("GET", "/forget", [](const RawRequest&, Exchange& ex) {
    // Max-Age=0 expires the cookie at once, which is how a server deletes one; the next /look must
    // send first alone.
    ex.reply(200, "", {{"Set-Cookie", "second=; Path=/; Max-Age=0"}});
  });
  server.on("GET", "/look", [](const RawRequest&, Exchange& ex) { ex.reply(200); });
  ClientOptions o = roomy_limits();
  o.cookie_store = true;
  const Client client = make_client(o);

  std::thread first([&] { EXPECT_TRUE(client.send(Request::get(server.url("/first"))).has_value()); });
  // Waits until /first has arrived and is being held. Only then is /second sure to overlap it, and
  // the order of the log entries read below is fixed.
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_TRUE(client.send(Request::get(server.url("/second"))).has_value());
  first.join();

  ASSERT_TRUE(client.send(Request::get(server.url("/look"))).has_value());
  ASSERT_TRUE(client.send(Request::get(server.url("/forget"))).has_value());
  ASSERT_TRUE(client.send(Request::get(server.url("/look"))).has_value());
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 5u);
  // Entries 2 and 4 are the two /look requests, before and after /forget. Losing either cookie
  // here would mean one transfer overwrote what the other had stored.
  EXPECT_EQ(cookie_names(log[2]), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(cookie_names(log[4]), (std::vector<std::string>{"first"}));

  // A client without a store sends none of them.
  ASSERT_TRUE(make_client(roomy_limits()).send(Request::get(server.url("/look"))).has_value());
  EXPECT_FALSE(server.requests().back().header("Cookie"));
}

TEST(HttpForms, FormEncodingRoundTripsThroughPython) {
  // Covers a URL nested in a value, non-ASCII names and values, reserved characters, an empty
  // value and control characters.
  const http::Pairs fields = {{"grant_type", "authorization_code"}, {"redirect_uri", "http://127.0.0.1:5/cb?x=1&y=2"},
                              {"ad soyad", "Çağrı Şen + Öz"},        {"işaretler", "%&=+#~!*'()/;:@$,"},
                              {"boş", ""},                            {"satır", "a\nb\tc"}};
  const std::string encoded = http::form_encode(fields);
  EXPECT_EQ(encoded.find(' '), std::string::npos);
  EXPECT_NE(encoded.find("ad+soyad="), std::string::npos);

  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("zelvo-form-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "in.txt", std::ios::binary) << encoded; }
  // The text goes through a file, so the shell never has to quote it; the temporary ofstream has
  // closed that file by now. keep_blank_values is needed because parse_qsl drops empty values by
  // default, and the sizes would not match.
  const std::string cmd = "python3 -c \"import sys,json,urllib.parse;"
                          "print(json.dumps(urllib.parse.parse_qsl(open(sys.argv[1],encoding='utf-8').read(),"
                          "keep_blank_values=True)))\" " + (dir / "in.txt").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives the exit status of the shell, so a Python error, or no python3 at all, stops the
  // test here and not at the parsing of an empty output.
  ASSERT_EQ(::pclose(p), 0);
  std::filesystem::remove_all(dir);
  auto parsed = parse_json(out);
  ASSERT_TRUE(parsed.has_value()) << out;
  ASSERT_EQ(parsed->size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ((*parsed)[i][0], fields[i].first);
    EXPECT_EQ((*parsed)[i][1], fields[i].second);
  }

  // The new pairs go after the existing query, joined with "&", and ahead of the fragment. A space
  // becomes "+", and "ş" becomes its two UTF-8 bytes, %C5%9F.
  Request q = Request::get("https://h.example/api?a=1#frag").query({{"terms", "iş kazası"}, {"madde", "5"}});
  EXPECT_EQ(q.url, "https://h.example/api?a=1&terms=i%C5%9F+kazas%C4%B1&madde=5#frag");
}

TEST(HttpErrors, TransportErrorText) {
  struct Case {
    Failure::Kind kind;
    std::vector<std::string> causes;
    std::string expected;
  };
  // Causes are joined with ": " inside one pair of parentheses, which are left out when there are
  // none.
  const Case cases[] = {
      {Failure::Kind::timeout, {}, "zaman aşımı, sunucudan yanıt gelmedi"},
      {Failure::Kind::timeout, {"Timeout was reached"}, "zaman aşımı, sunucudan yanıt gelmedi (Timeout was reached)"},
      {Failure::Kind::connect, {"Couldn't connect to server", "Connection refused"},
       "bağlantı kurulamadı (Couldn't connect to server: Connection refused)"},
      {Failure::Kind::send, {"x"}, "istek gönderilemedi (x)"},
      {Failure::Kind::status, {}, "hizmet hatayla yanıt verdi (HTTP 429)"},
      {Failure::Kind::body, {"bozuk"}, "istek gönderilemedi (bozuk)"},
  };
  for (const auto& c : cases) {
    Failure f;
    f.kind = c.kind;
    f.causes = c.causes;
    // Set for all kinds, yet it may appear only in the text of Kind::status.
    f.status = 429;
    EXPECT_EQ(http::transport_error_text(f), c.expected);
  }
  EXPECT_TRUE(http::is_loopback_url("http://127.0.0.1:8/x"));
  EXPECT_TRUE(http::is_loopback_url("http://[::1]:8/x"));
  EXPECT_TRUE(http::is_loopback_url("http://localhost/"));
  EXPECT_FALSE(http::is_loopback_url("http://127.0.0.1.evil.example/"));
  EXPECT_FALSE(http::is_loopback_url("http://localhost.evil.example/"));
}

}  // namespace
}  // namespace zelvo
