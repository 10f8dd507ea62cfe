#include "updater/semver.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace zelvo::updater {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return fail(fmt::format("the {} part is not a number", what));
  if (part.size() > 1 && part.front() == '0') return fail(fmt::format("the {} part has a leading zero", what));
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return fail(fmt::format("the {} part is too large", what));
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  SemVer v;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (std::string_view id : split_dots(build))
      if (!is_identifier(id)) return fail(fmt::format("`{}` has invalid build metadata", text));
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  std::string_view core = rest;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    for (std::string_view id : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(id)) return fail(fmt::format("`{}` has an invalid pre-release part", text));
      if (is_digits(id) && id.size() > 1 && id.front() == '0')
        return fail(fmt::format("`{}` has a pre-release number with a leading zero", text));
      v.pre.emplace_back(id);
    }
  }
  const auto parts = split_dots(core);
  if (parts.size() != 3) return fail(fmt::format("`{}` is not of the form major.minor.patch", text));
  auto major = number(parts[0], "major");
  auto minor = number(parts[1], "minor");
  auto patch = number(parts[2], "patch");
  for (const auto* r : {&major, &minor, &patch})
    if (!*r) return fail(fmt::format("`{}` is not a semantic version: {}", text, r->error()));
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string semver_text(const SemVer& version) {
  std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  for (std::size_t i = 0; i < version.pre.size(); ++i) out += (i == 0 ? "-" : ".") + version.pre[i];
  if (!version.build.empty()) out += "+" + version.build;
  return out;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release identifiers sorts after one with them.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() == 0 ? (a.pre.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
                                                               : std::strong_ordering::greater;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // No leading zeros: the longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace zelvo::updater
