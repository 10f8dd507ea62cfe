#include "platform/window_state.h"

#include <algorithm>

#include "base/fs.h"
#include "base/json.h"

namespace zelvo::platform {

namespace {

std::optional<WindowState> read_entry(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto num = [&](const char* key) -> std::optional<int> {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return std::nullopt;
    const auto n = it->get<long long>();
    if (n < -1'000'000 || n > 1'000'000) return std::nullopt;
    return static_cast<int>(n);
  };
  auto flag = [&](const char* key, bool fallback) {
    auto it = v.find(key);
    return it != v.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  WindowState s;
  auto w = num("width");
  auto h = num("height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  s.x = num("x");
  s.y = num("y");
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  s.maximized = flag("maximized", false);
  s.fullscreen = flag("fullscreen", false);
  s.visible = flag("visible", true);
  s.decorated = flag("decorated", true);
  return s;
}

Json write_entry(const WindowState& s) {
  Json v = Json::object();
  v["width"] = s.width;
  v["height"] = s.height;
  if (s.x && s.y) {
    v["x"] = *s.x;
    v["y"] = *s.y;
  }
  v["maximized"] = s.maximized;
  v["fullscreen"] = s.fullscreen;
  v["visible"] = s.visible;
  v["decorated"] = s.decorated;
  return v;
}

Json read_all(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return Json::object();
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file, std::vector<std::string> deny)
    : file_(std::move(file)), deny_(std::move(deny)) {}

bool WindowStateStore::denied(std::string_view label) const {
  return std::find(deny_.begin(), deny_.end(), label) != deny_.end();
}

std::optional<WindowState> WindowStateStore::load(std::string_view label) const {
  if (denied(label)) return std::nullopt;
  const Json all = read_all(file_);
  auto it = all.find(std::string(label));
  if (it == all.end()) return std::nullopt;
  return read_entry(*it);
}

Result<void> WindowStateStore::save(const std::map<std::string, WindowState>& states) const {
  Json all = read_all(file_);
  for (const auto& [label, state] : states) {
    if (!denied(label)) all[label] = write_entry(state);
  }
  for (const auto& label : deny_) all.erase(label);
  return write_file_atomic(file_, dump_json(all, 2) + "\n", WriteOptions{.create_parents = true});
}

}  // namespace zelvo::platform
