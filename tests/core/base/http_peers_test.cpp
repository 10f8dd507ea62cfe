// Requests limited to public peers: the address table, and loopback fakes
// under public-looking names that are refused before any connection is made
// unless the test allows their port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/http.h"
#include "fakes/loopback_server.h"
#include "fakes/public_peers.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using http::Client;
using http::Request;
using testing::Exchange;
using testing::LoopbackServer;
using testing::PublicPeers;
using testing::RawRequest;

// Every block of the IANA special-purpose registries that is not globally
// reachable, at its first and last address, with the addresses just outside
// it (public unless a neighbouring block says otherwise), the reachable
// entries inside refused blocks, and the IPv6 forms that carry an IPv4.
TEST(PublicPeerIp, Table) {
  struct Case {
    const char* ip;
    bool is_public;
  };
  const Case cases[] = {
      // Ordinary public addresses.
      {"93.184.216.34", true}, {"8.8.8.8", true}, {"2606:4700::1", true}, {"2a00:1450:4017:80b::200e", true},
      // 0.0.0.0/8 "this network"
      {"0.0.0.0", false}, {"0.1.2.3", false}, {"0.255.255.255", false}, {"1.0.0.0", true},
      // 10.0.0.0/8
      {"9.255.255.255", true}, {"10.0.0.0", false}, {"10.1.2.3", false}, {"10.255.255.255", false}, {"11.0.0.0", true},
      // 100.64.0.0/10 shared address space
      {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.64.0.1", false}, {"100.127.255.255", false},
      {"100.128.0.0", true},
      // 127.0.0.0/8
      {"126.255.255.255", true}, {"127.0.0.1", false}, {"127.255.0.9", false}, {"128.0.0.0", true},
      // 169.254.0.0/16
      {"169.253.255.255", true}, {"169.254.0.0", false}, {"169.254.255.255", false}, {"169.255.0.0", true},
      // 172.16.0.0/12
      {"172.15.255.255", true}, {"172.16.0.1", false}, {"172.20.0.1", false}, {"172.31.255.255", false},
      {"172.32.0.1", true},
      // 192.0.0.0/24 with its two reachable anycast addresses
      {"191.255.255.255", true}, {"192.0.0.0", false}, {"192.0.0.8", false}, {"192.0.0.9", true},
      {"192.0.0.10", true}, {"192.0.0.11", false}, {"192.0.0.170", false}, {"192.0.0.255", false},
      {"192.0.1.0", true},
      // 192.0.2.0/24 documentation
      {"192.0.2.0", false}, {"192.0.2.255", false}, {"192.0.3.0", true},
      // 192.168.0.0/16
      {"192.167.255.255", true}, {"192.168.0.0", false}, {"192.168.1.1", false}, {"192.168.255.255", false},
      {"192.169.0.0", true},
      // 198.18.0.0/15 benchmarking
      {"198.17.255.255", true}, {"198.18.0.0", false}, {"198.19.255.255", false}, {"198.20.0.0", true},
      // 198.51.100.0/24 and 203.0.113.0/24 documentation
      {"198.51.99.255", true}, {"198.51.100.0", false}, {"198.51.100.255", false}, {"198.51.101.0", true},
      {"203.0.112.255", true}, {"203.0.113.0", false}, {"203.0.113.255", false}, {"203.0.114.0", true},
      // 224.0.0.0/4 multicast, 240.0.0.0/4 reserved, the limited broadcast
      {"223.255.255.255", true}, {"224.0.0.1", false}, {"239.255.255.250", false}, {"240.0.0.0", false},
      {"250.1.2.3", false}, {"255.255.255.254", false}, {"255.255.255.255", false},
      // Blocks of the registry that are reachable stay so.
      {"192.31.196.1", true}, {"192.52.193.1", true}, {"192.88.99.1", true}, {"192.175.48.1", true},

      // :: and ::1, and IPv4-compatible forms (::/96), judged by the IPv4 they carry
      {"::", false}, {"::1", false}, {"::10.0.0.1", false}, {"::127.0.0.1", false}, {"::8.8.8.8", true},
      // IPv4-mapped
      {"::ffff:8.8.8.8", true}, {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
      {"::ffff:192.168.0.1", false}, {"::ffff:169.254.0.1", false}, {"::ffff:224.0.0.1", false},
      {"::ffff:0.0.0.0", false}, {"::ffff:100.64.0.1", false}, {"::ffff:198.18.0.1", false},
      // NAT64 64:ff9b::/96: a public site reached through DNS64 works, a private one does not
      {"64:ff9b::8.8.8.8", true}, {"64:ff9b::5db8:d822", true}, {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::127.0.0.1", false}, {"64:ff9b::192.168.1.1", false}, {"64:ff9b::100.64.0.1", false},
      // 64:ff9b:1::/48 local-use translation
      {"64:ff9b:1::", false}, {"64:ff9b:1::808:808", false}, {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false},
      {"64:ff9b:2::1", true},
      // 6to4 2002::/16 by the IPv4 in its second and third groups
      {"2002:808:808::1", true}, {"2002:a00:1::1", false}, {"2002:7f00:1::1", false}, {"2002:c0a8:101::1", false},
      {"2002::", false}, {"2002:ffff:ffff::1", false},
      // 100::/64 discard-only and 100:0:0:1::/64 dummy prefix
      {"100::", false}, {"100::ffff:ffff:ffff:ffff", false}, {"100:0:0:1::1", false}, {"100:0:0:2::", true},
      // 2001::/23 (Teredo 2001::/32 within it) with its reachable entries
      {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true}, {"2001::", false}, {"2001:0:4136:e378::1", false},
      {"2001:1::1", true}, {"2001:1::2", true}, {"2001:1::3", true}, {"2001:1::4", false}, {"2001:2::1", false},
      {"2001:3::1", true}, {"2001:4:112::1", true}, {"2001:4:113::1", false}, {"2001:10::1", false},
      {"2001:20::1", true}, {"2001:2f:ffff::1", true}, {"2001:30::1", true}, {"2001:40::1", false},
      {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", false}, {"2001:200::", true},
      // 2001:db8::/32 and 3fff::/20 documentation
      {"2001:db7:ffff::1", true}, {"2001:db8::", false}, {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:db9::", true}, {"3ffe:ffff::1", true}, {"3fff::", false}, {"3fff:fff:ffff::1", false},
      {"3fff:1000::", true},
      // 5f00::/16 segment routing
      {"5eff:ffff::1", true}, {"5f00::", false}, {"5f00:ffff::1", false}, {"5f01::", true},
      // Reachable blocks of the registry
      {"2620:4f:8000::1", true},
      // fc00::/7, fe80::/10, fec0::/10 and multicast
      {"fbff:ffff::1", true}, {"fc00::1", false}, {"fd00::1", false}, {"fdff:ffff::1", false}, {"fe00::1", true},
      {"fe80::1", false}, {"febf::1", false}, {"fec0::1", false}, {"feff:ffff::1", false}, {"ff02::1", false},
      {"ff0e::1", false},

      // Text that is no numeric address.
      {"localhost", false}, {"", false}, {"127.1", false}, {"[::1]", false}, {"8.8.8.8.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::public_peer_ip(c.ip), c.is_public) << c.ip;
}

Client make_client() {
  http::ClientOptions options;
  options.connect_timeout = 2s;
  options.read_timeout = 5s;
  auto c = Client::create(options);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

Request public_only(std::string url) {
  Request r = Request::get(std::move(url));
  r.public_peers_only = true;
  return r;
}

// Proves that `server` took no connection before this point: an ordinary
// request is answered, and it was the first connection the server accepted
// (the listening socket hands connections over in arrival order).
void expect_untouched(LoopbackServer& server, const Client& client) {
  server.on("GET", "/probe", [](const RawRequest&, Exchange& ex) { ex.reply(200, "ok", {{"Connection", "close"}}); });
  const auto before = server.request_count();
  ASSERT_TRUE(client.send(Request::get(server.url("/probe"))).has_value());
  ASSERT_TRUE(server.wait_for_requests(before + 1));
  EXPECT_EQ(server.connection_count(), before + 1);
}

class PublicPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page.on("GET", "/", [](const RawRequest&, Exchange& ex) { ex.reply(200, "sayfa"); });
    peers.map("sayfa.example.com", page.port());
    peers.map("ic.example.com", inner.port());
  }
  std::string page_url(std::string_view path = "/") const {
    return fmt::format("http://sayfa.example.com:{}{}", page.port(), path);
  }
  std::string inner_url() const { return fmt::format("http://ic.example.com:{}/", inner.port()); }

  LoopbackServer page, inner;
  PublicPeers peers;
  Client client = make_client();
};

TEST_F(PublicPeersTest, NameThatResolvesToLoopbackIsRefusedBeforeConnecting) {
  const auto refused = client.send(public_only(page_url()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().address_refused);
  EXPECT_EQ(refused.error().kind, http::Failure::Kind::connect);
  expect_untouched(page, client);

  // The same request without the limit reaches the page.
  const auto plain = client.send(Request::get(page_url()));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->body, "sayfa");
}

TEST_F(PublicPeersTest, AllowedTestPeerIsReached) {
  peers.allow(page.port());
  const auto answer = client.send(public_only(page_url()));
  ASSERT_TRUE(answer.has_value()) << http::transport_error_text(answer.error());
  EXPECT_EQ(answer->body, "sayfa");
}

TEST_F(PublicPeersTest, EveryRedirectHopIsChecked) {
  peers.allow(page.port());
  const std::string targets[] = {inner_url(), fmt::format("http://127.0.0.1:{}/", inner.port()),
                                 fmt::format("http://[::ffff:127.0.0.1]:{}/", inner.port())};
  for (const auto& target : targets) {
    page.on("GET", "/yonlen", [&](const RawRequest&, Exchange& ex) { ex.reply(302, "", {{"Location", target}}); });
    const auto refused = client.send(public_only(page_url("/yonlen")));
    ASSERT_FALSE(refused.has_value()) << target;
    EXPECT_TRUE(refused.error().address_refused) << target;
  }
  expect_untouched(inner, client);
}

TEST_F(PublicPeersTest, RedirectCheckRefusesBeforeConnecting) {
  peers.allow(page.port());
  peers.allow(inner.port());
  page.on("GET", "/yonlen", [&](const RawRequest&, Exchange& ex) { ex.reply(301, "", {{"Location", inner_url()}}); });
  Request request = public_only(page_url("/yonlen"));
  std::vector<std::string> asked;
  request.redirect_allowed = [&](const std::string& url) {
    asked.push_back(url);
    return false;
  };
  const auto refused = client.send(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().address_refused);
  EXPECT_EQ(asked, std::vector<std::string>{inner_url()});
  expect_untouched(inner, client);

  request.redirect_allowed = [](const std::string&) { return true; };
  inner.on("GET", "/", [](const RawRequest&, Exchange& ex) { ex.reply(200, "iç"); });
  const auto followed = client.send(request);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->body, "iç");
}

TEST_F(PublicPeersTest, KeptAliveConnectionIsCheckedToo) {
  // An ordinary request leaves a kept-alive connection to the name in the pool.
  ASSERT_TRUE(client.send(Request::get(page_url())).has_value());
  const auto refused = client.send(public_only(page_url()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().address_refused);
  EXPECT_EQ(page.request_count(), 1u);  // nothing went out over the reused connection
}

TEST_F(PublicPeersTest, RequestTotalLimit) {
  peers.allow(page.port());
  page.on("GET", "/yavas", [](const RawRequest&, Exchange& ex) {
    ex.pause(10s);
    ex.close();
  });
  Request request = public_only(page_url("/yavas"));
  request.total_timeout = 200ms;
  const auto late = client.send(request);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, http::Failure::Kind::timeout);
  EXPECT_FALSE(late.error().address_refused);
}

}  // namespace
}  // namespace zelvo
