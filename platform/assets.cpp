/*
 * Finds embedded files by request path and names their content types. Lookups walk the table of
 * raw assets and wrap a match in an Asset whose views point into that table, so no file data is
 * copied. The type comes from the name alone, and the same origin test tells the application's own
 * URIs from others.
 */
#include "platform/assets.h"

#include <array>
#include <utility>

#include "platform/embedded.h"

namespace zelvo::platform {

namespace {

// The size test comes first: for "a" and ".html" the subtraction would wrap around and substr
// would throw.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

Asset make(const embedded::RawAsset& raw) {
  return Asset{raw.path, {raw.begin, static_cast<std::size_t>(raw.end - raw.begin)}, content_type_for(raw.path)};
}

}  // namespace

std::string_view content_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".gz", "application/gzip"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".pfb", "application/x-font-type1"},
      {".bcmap", "application/octet-stream"},
  }};
  // The match is on the last extension and is case-sensitive: "/a.js.gz" is gzip, while "/A.PNG"
  // ends up as octet-stream.
  for (const auto& [ext, type] : types) {
    if (ends_with(name, ext)) return type;
  }
  // Licence files of the packages have no extension.
  const auto slash = name.rfind('/');
  // "/pkg/LICENSE-MIT" gives the base "LICENSE-MIT" and so plain text; a directory called LICENSE
  // does not count.
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.starts_with("LICENSE")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& raw : embedded::raw_assets()) {
    if (raw.path == path) return make(raw);
  }
  return std::nullopt;
}

std::vector<Asset> all_assets() {
  std::vector<Asset> out;
  for (const auto& raw : embedded::raw_assets()) out.push_back(make(raw));
  return out;
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(app_origin)) return false;
  const std::string_view rest = uri.substr(app_origin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace zelvo::platform
