// Semantic versions (semver.org 2.0.0): the order in which the updater decides
// whether a release is newer than the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // build metadata: kept, never compared
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; one leading "v" is allowed. Numbers
// carry no leading zeros; identifiers are [0-9A-Za-z-], never empty. The error
// is the reason in English.
Result<SemVer> parse_semver(std::string_view text);

// The version as text, without a leading "v" ("1.2.3-rc.1+build.5").
std::string semver_text(const SemVer& version);

// Precedence order: build metadata is ignored, a pre-release sorts before its
// release, numeric identifiers compare as numbers and below alphanumeric ones.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zelvo::updater
