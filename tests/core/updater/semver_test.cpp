// Version order and version texts.
#include <gtest/gtest.h>

#include "updater/semver.h"

namespace zelvo::updater {
namespace {

int order(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  EXPECT_TRUE(x) << a << ": " << (x ? "" : x.error());
  EXPECT_TRUE(y) << b << ": " << (y ? "" : y.error());
  if (!x || !y) return 99;
  const auto c = compare_semver(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(SemVer, OrderTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.3.14", "1.3.14", 0},
      {"1.3.14", "1.3.15", -1},
      {"1.3.14", "1.4.0", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.10.0", "1.9.0", 1},           // numbers, not text
      {"v1.2.3", "1.2.3", 0},           // a leading v is allowed
      {"1.0.0+build.7", "1.0.0", 0},    // build metadata ignored
      {"1.0.0+a", "1.0.0+b", 0},
      {"1.0.0-rc.1", "1.0.0", -1},      // a pre-release sorts before its release
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
      // The example chain of semver.org, each one below the next.
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},  // numeric identifiers as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},         // numeric below alphanumeric
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, MalformedVersionsAreRefused) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                           "1.2.3-01", "1.2.3+", "1.2.3+a b", "v", "1.2.3 ", "-1.2.3", "1.2.99999999999999999999"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

TEST(SemVer, TextDropsTheLeadingV) {
  auto v = parse_semver("v1.4.0-rc.2+linux.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(semver_text(*v), "1.4.0-rc.2+linux.5");
}

}  // namespace
}  // namespace zelvo::updater
