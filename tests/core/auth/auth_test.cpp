// PKCE, the authorize address, query parameters, profiles, the device
// identity stand-ins and the service exchanges against the fake vendor.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "auth/auth.h"
#include "base/text.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"

namespace zelvo::auth {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

bool only_alnum(std::string_view s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

TEST(Pkce, ChallengeOfTheRfc7636Vector) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshVerifiersAndStatesAreLettersAndDigits) {
  const PkcePair a = pkce_pair();
  const PkcePair b = pkce_pair();
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.verifier.size(), 64u);
    EXPECT_TRUE(only_alnum(p.verifier)) << p.verifier;
    EXPECT_EQ(p.challenge.size(), 43u);
    EXPECT_EQ(p.challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));
  }
  EXPECT_NE(a.verifier, b.verifier);
  const std::string s = oauth_state();
  EXPECT_EQ(s.size(), 32u);
  EXPECT_TRUE(only_alnum(s));
  EXPECT_NE(s, oauth_state());
  // Every one of the 62 characters turns up, and nothing else: no character is left out of the draw.
  const std::string many = random_alnum(20000);
  for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"))
    EXPECT_NE(many.find(c), std::string::npos) << c;
}

TEST(AuthorizeUrl, SevenPairsInOrderEndingWithEmptyScope) {
  auto url = oauth_authorize_url("https://servis.example.com//", "istemci 1", "http://127.0.0.1:4321/callback", "CH-_", "st");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url,
            "https://servis.example.com/oauth/authorize?response_type=code&client_id=istemci+1"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fcallback&code_challenge=CH-_"
            "&code_challenge_method=S256&state=st&scope=");
  auto bad = oauth_authorize_url("yol olmayan adres", "c", "r", "c", "s");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Giriş adresi oluşturulamadı: ")) << bad.error();
}

TEST(AuthorizeUrl, ClientIdFromTheEnvironment) {
  const char* old = std::getenv("ZELVO_CLIENT_ID");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("ZELVO_CLIENT_ID");
  EXPECT_EQ(oauth_client_id(), std::string(built_in_client_id()));
  EXPECT_EQ(built_in_client_id().size(), 36u);
  ::setenv("ZELVO_CLIENT_ID", "", 1);
  EXPECT_EQ(oauth_client_id(), "");
  ::setenv("ZELVO_CLIENT_ID", "\xff", 1);
  EXPECT_EQ(oauth_client_id(), std::string(built_in_client_id()));
  if (saved) ::setenv("ZELVO_CLIENT_ID", saved->c_str(), 1);
  else ::unsetenv("ZELVO_CLIENT_ID");
}

TEST(QueryParam, FirstParameterFormDecoded) {
  struct Case {
    const char* url;
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/callback?code=a+b%2Fc&state=x", "code", "a b/c"},
      {"/callback?code=1&code=2", "code", "1"},
      {"/callback?code=", "code", ""},
      {"/callback?code", "code", ""},
      {"/callback?Code=1", "code", std::nullopt},
      {"/callback?state=1#code=2", "code", std::nullopt},
      {"/callback", "code", std::nullopt},
      {"/callback?%63ode=9", "code", "9"},
      {"/callback?x=%zz", "x", "%zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.url, c.name), c.want) << c.url;
}

TEST(ProfileText, ReadsNameAndRefusesEverythingElse) {
  EXPECT_EQ(parse_profile(R"({"id":"u1","name":"Av. Ayşe","email":"a@b"})"), Profile{"Av. Ayşe"});
  EXPECT_EQ(parse_profile(" {\"name\":\"\"} \n"), Profile{""});
  for (const char* bad : {R"({"id":"u1"})", R"({"name":3})", R"(["name"])", R"({"name":"a"} x)", "", "null"})
    EXPECT_FALSE(parse_profile(bad)) << bad;
  EXPECT_EQ(write_profile_json(Profile{"Av. \"Ayşe\""}), R"({"name":"Av. \"Ayşe\""})");
}

class Device : public testing::TempHome {
 protected:
  fs::path support() const { return root() / "support"; }
};

TEST_F(Device, RawIdFromTheFirstUsableMachineIdThenTheFileThenFresh) {
  const fs::path etc = root() / "etc-machine-id";
  const fs::path dbus = root() / "dbus-machine-id";
  const DeviceSources sources{{etc, dbus}};

  put(etc, "  3d1219c7c4c5404aaa1f6d2a48adfda4  \nikinci satır\n");
  put(dbus, "baska");
  EXPECT_EQ(raw_device_id(support(), sources), "3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_FALSE(fs::exists(support() / "device-id"));

  put(etc, " \n3d12\n");  // a blank first line gives nothing
  EXPECT_EQ(raw_device_id(support(), sources), "baska");

  fs::remove(etc);
  fs::remove(dbus);
  put(support() / "device-id", "\n  kayitli-kimlik \n");
  EXPECT_EQ(raw_device_id(support(), sources), "kayitli-kimlik");

  put(support() / "device-id", "  \n");
  const std::string fresh = raw_device_id(support(), sources);
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_TRUE(only_alnum(fresh));
  EXPECT_EQ(slurp(support() / "device-id"), fresh);
  // The written id serves the next sign-in: the same device_id again.
  EXPECT_EQ(compute_device_id(support(), sources), compute_device_id(support(), sources));
  EXPECT_EQ(compute_device_id(support(), sources), hash_device_id(fresh));

  // A folder that cannot be written still gives an id.
  put(root() / "plain-file", "x");
  const std::string id = compute_device_id(root() / "plain-file" / "sub", sources);
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Device, SameMachineIdSameDeviceId) {
  const fs::path etc = root() / "machine-id";
  put(etc, "abc\n");
  const std::string a = compute_device_id(support(), DeviceSources{{etc}});
  put(etc, "abc");
  EXPECT_EQ(compute_device_id(root() / "other", DeviceSources{{etc}}), a);
  EXPECT_EQ(a, hash_device_id("abc"));
  EXPECT_NE(a, hash_device_id("abd"));
}

// A fake hostnamectl first on PATH.
class ComputerName : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    TempHome::TearDown();
  }
  fs::path bin() const { return root() / "bin"; }
  void fake(const std::string& script) {
    put(bin() / "hostnamectl", "#!/bin/sh\n" + script);
    ::chmod((bin() / "hostnamectl").c_str(), 0755);
  }
  static std::string host() {
    char h[HOST_NAME_MAX + 1] = {};
    ::gethostname(h, sizeof h - 1);
    return clean_computer_name(h);
  }
  std::string old_path_;
};

TEST_F(ComputerName, PrettyNameElseHostName) {
  fake("[ \"$1\" = --pretty ] || exit 3\nprintf '  Avukat Bürosu Bilgisayarı \\n'\necho hata >&2\n");
  EXPECT_EQ(computer_name(), "Avukat Bürosu Bilgisayarı");

  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "ş";
  fake("printf '%s' '" + long_name + "'\n");
  EXPECT_EQ(computer_name(), std::string(cut_chars(long_name, 100)));
  EXPECT_EQ(char_count(computer_name()), 100u);

  fake("echo 'Adı'\nexit 1\n");  // failing: its output does not count
  EXPECT_EQ(computer_name(), host());
  fake("printf '   \\n'\n");  // no pretty name set
  EXPECT_EQ(computer_name(), host());

  EXPECT_EQ(clean_computer_name("   "), "Bilgisayar");
  EXPECT_EQ(clean_computer_name(""), "Bilgisayar");
}

TEST(RunCapture, OutputOnlyOnSuccess) {
  EXPECT_EQ(run_capture("sh", {"-c", "printf 'a\\377b'; echo err >&2"}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(run_capture("sh", {"-c", "cat; printf x"}), "x");  // empty standard input
  EXPECT_EQ(run_capture("sh", {"-c", "echo x; exit 2"}), std::nullopt);
  EXPECT_EQ(run_capture("no-such-program-zelvo", {}), std::nullopt);
}

class Exchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = http::Client::create();
    ASSERT_TRUE(c);
    client_ = std::make_unique<http::Client>(*c);
  }
  testing::FakeVendorService vendor_;
  std::unique_ptr<http::Client> client_;
};

TEST_F(Exchanges, DesktopKeyAndItsRefusals) {
  auto token = request_desktop_key(*client_, vendor_.base_url() + "/", vendor_.access_token, "d1", "Bilgisayar");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(token->key, vendor_.desktop_key);
  EXPECT_EQ(token->user, Profile{"Av. Deneme Kullanıcı"});
  const auto sent = vendor_.server().requests().back();
  EXPECT_EQ(sent.body, R"({"device_id":"d1","device_name":"Bilgisayar"})");
  EXPECT_EQ(sent.header("Accept"), "application/json");

  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {409, R"({"message":"Bu hesapta en fazla 2 bilgisayar kullanılabilir."})", "Bu hesapta en fazla 2 bilgisayar kullanılabilir."},
      {409, R"({"message":""})", ""},
      {409, "<html>çakışma</html>", "Masaüstü anahtarı alınamadı (HTTP 409 Conflict)."},
      {500, R"({"message":"iç hata"})", "Masaüstü anahtarı alınamadı (HTTP 500 Internal Server Error)."},
      {200, R"({"key":"k"})", "Masaüstü anahtarı yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
      {200, R"({"key":"k","user":{"id":1}})", "Masaüstü anahtarı yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
      {200, "yok", "Masaüstü anahtarı yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
  };
  for (const auto& c : cases) {
    vendor_.lock(), vendor_.desktop_token_reply = std::pair{c.status, c.body};
    auto r = request_desktop_key(*client_, vendor_.base_url(), vendor_.access_token, "d1", "B");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.want) << c.body;
  }
  auto down = request_desktop_key(*client_, "http://127.0.0.1:1", "t", "d", "n");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("Masaüstü anahtarı alınamadı: ")) << down.error();
}

TEST_F(Exchanges, CodeExchangeRefusals) {
  auto bad = exchange_code(*client_, vendor_.base_url(), "c", "r", "v", "unknown-code");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Erişim belirteci alınamadı: HTTP 400 Bad Request");
  vendor_.server().on("POST", "/oauth/token", [](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply_json(200, R"({"token_type":"Bearer"})");
  });
  auto unread = exchange_code(*client_, vendor_.base_url(), "c", "r", "v", "x");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "Erişim belirteci yanıtı okunamadı: yanıt gövdesi çözümlenemedi");
  const auto sent = vendor_.server().requests().back();
  EXPECT_EQ(sent.body, "grant_type=authorization_code&client_id=c&redirect_uri=r&code_verifier=v&code=x");
}

TEST_F(Exchanges, ProfileFetch) {
  auto ok = fetch_profile(*client_, vendor_.base_url(), vendor_.desktop_key);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, Profile{"Av. Deneme Kullanıcı"});

  auto refused = fetch_profile(*client_, vendor_.base_url(), "eski-anahtar");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);

  struct Case {
    int status;
    std::string body;
    std::optional<std::string> want;  // nullopt: refused
  };
  const Case cases[] = {
      {403, "{}", std::nullopt},
      {500, "{}", "Profil bilgisi alınamadı: HTTP 500 Internal Server Error"},
      {404, "{}", "Profil bilgisi alınamadı: HTTP 404 Not Found"},
      {200, R"({"name":"A"} fazlası)", "Profil yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
      {200, R"({"id":"u1"})", "Profil yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
      {200, "<html>", "Profil yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
  };
  for (const auto& c : cases) {
    vendor_.lock(), vendor_.profile_reply = std::pair{c.status, c.body};
    auto r = fetch_profile(*client_, vendor_.base_url(), vendor_.desktop_key);
    if (!c.want) {
      ASSERT_TRUE(r) << c.status;
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), *c.want);
    }
  }
}

}  // namespace
}  // namespace zelvo::auth
