// The embedded interface assets, served to the window `main` from inside the program.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::platform {

struct Asset {
  std::string_view path;           // "/index.html"
  std::span<const unsigned char> bytes;
  std::string_view content_type;   // with charset for text
};

// The scheme and origin of the application's own pages.
inline constexpr std::string_view app_scheme = "zelvo";
inline constexpr std::string_view app_origin = "zelvo://localhost";
// The path prefix of one-time binary answers.
inline constexpr std::string_view bytes_prefix = "/__bytes/";

// Looks a request path up ("/" means "/index.html"); nullopt when unknown.
std::optional<Asset> find_asset(std::string_view path);
// Every asset, in table order.
std::vector<Asset> all_assets();
// The content type for a file name ("x.html" -> "text/html; charset=utf-8").
std::string_view content_type_for(std::string_view name);
// True for a URI of the application's own origin.
bool is_app_uri(std::string_view uri);

}  // namespace zelvo::platform
