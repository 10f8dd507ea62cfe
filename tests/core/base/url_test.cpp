// Addresses through the shared URL reader: the parts the modules take, the
// port rule, schemes the parser does not know, links followed from a page,
// and the failure sentences the callers pass on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/url.h"

namespace zelvo {
namespace {

using Parts = std::vector<std::optional<std::string>>;

Parts parts_of(const Url& url, bool default_port = false) {
  Parts out;
  for (UrlPart p : {UrlPart::scheme, UrlPart::host, UrlPart::port, UrlPart::path, UrlPart::query})
    out.push_back(url.part(p, default_port));
  return out;
}

TEST(Url, PartsAsTheHttpClientReadsThem) {
  struct Case {
    std::string address;
    UrlOptions options;
    Parts parts;
    std::optional<std::string> default_port;
  };
  const std::vector<Case> cases = {
      {"HTTPS://Uyap.Gov.TR:8443/a%20b?x=1&y=2#iz", {}, {"https", "Uyap.Gov.TR", "8443", "/a%20b", "x=1&y=2"}, "8443"},
      {"http://127.0.0.1/callback", {}, {"http", "127.0.0.1", std::nullopt, "/callback", std::nullopt}, "80"},
      {"https://[::1]", {}, {"https", "[::1]", std::nullopt, "/", std::nullopt}, "443"},
      {"file:///ev/dava.pdf", {.any_scheme = true}, {"file", std::nullopt, std::nullopt, "/ev/dava.pdf", std::nullopt},
       "0"},
      {"zelvo://sekme/ac?id=3", {.any_scheme = true}, {"zelvo", "sekme", std::nullopt, "/ac", "id=3"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto url = Url::parse(c.address, c.options);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(parts_of(*url), c.parts);
    EXPECT_EQ(url->part(UrlPart::port, true), c.default_port);
    EXPECT_EQ(url_part(c.address, UrlPart::host, c.options), c.parts[1]);
  }
}

TEST(Url, RefusedAddressesGiveTheParsersReason) {
  for (const std::string address : {"", "yok", "https://", "http://a b/", "zelvo://sekme"}) {
    SCOPED_TRACE(address);
    auto url = Url::parse(address);
    ASSERT_FALSE(url);
    EXPECT_FALSE(url.error().empty());
    EXPECT_EQ(url_part(address, UrlPart::host), std::nullopt);
  }
}

TEST(Url, TheWholeAddressIsNormalisedAndLinksAreFollowedFromIt) {
  EXPECT_EQ(url_part("HTTP://Ornek.com/a/./b/../c", UrlPart::url), "http://Ornek.com/a/c");
  struct Case {
    std::string base, reference;
    std::optional<std::string> joined;
  };
  const std::vector<Case> cases = {
      {"https://ornek.com/a/b?q=1", "c", "https://ornek.com/a/c"},
      {"https://ornek.com/a/b", "/kok?x=2", "https://ornek.com/kok?x=2"},
      {"https://ornek.com/a/b", "../../../yukari", "https://ornek.com/yukari"},
      {"https://ornek.com/a/b", "//baska.org/y", "https://baska.org/y"},
      {"https://ornek.com/a/b", "http://127.0.0.1:9/giris", "http://127.0.0.1:9/giris"},
      {"https://ornek.com/a/b", "zelvo://sekme/ac", "zelvo://sekme/ac"},
      {"yok", "c", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_url(c.base, c.reference, {.any_scheme = true}), c.joined) << c.base << " + " << c.reference;
  }
  // Without any_scheme a link to an unknown scheme is refused and the address stays as it was.
  auto url = Url::parse("https://ornek.com/a");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->join("zelvo://sekme/ac"));
  EXPECT_EQ(url->part(UrlPart::url), "https://ornek.com/a");
}

}  // namespace
}  // namespace zelvo
