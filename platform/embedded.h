// What the build embeds into the program (generated from shell-config/).
#pragma once

#include <string_view>
#include <vector>

namespace zelvo::platform::embedded {

struct RawAsset {
  std::string_view path;
  const unsigned char* begin;
  const unsigned char* end;
};

// The asset table, in the order of shell-config/assets.json.
const std::vector<RawAsset>& raw_assets();
// The shell configuration as JSON text (build settings filled in).
std::string_view shell_json();
// The page script that gives the page `window.zelvo`.
std::string_view bridge_js();

}  // namespace zelvo::platform::embedded
