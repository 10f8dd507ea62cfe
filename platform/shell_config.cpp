/*
 * Turns the JSON text of the shell configuration into a ShellConfig and answers lookups by window
 * label. The text is parsed strictly, then each section is read through small typed readers that
 * report a bad key by name. Identity, window sizes and the content security policy are required,
 * while flags, capabilities and updater settings fall back to defaults. Reading stops at the first
 * error, and parse_shell_config turns exceptions from the JSON library into the same kind of
 * failure.
 */
#include "platform/shell_config.h"

#include <fmt/format.h>

#include "platform/embedded.h"

namespace zelvo::platform {

namespace {

// Typed readers that fail with the key's name instead of throwing.
Result<std::string> text(const Json& obj, const char* key) {
  // On a value that is not an object, find() gives end(), so that case ends in the same error as a
  // missing key.
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fail(fmt::format("`{}` is missing or not a string", key));
  return it->get<std::string>();
}

// Accepts only numbers written as integers: 900 passes, while 900.0 and "900" are refused.
Result<int> whole(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return fail(fmt::format("`{}` is missing or not a whole number", key));
  return it->get<int>();
}

// A value of the wrong type counts as absent: "resizable": "no" yields the fallback, true.
bool flag(const Json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Lenient: a missing key or a non-list gives an empty list, and entries that are not strings are
// dropped, so ["main", 3] becomes just "main".
std::vector<std::string> texts(const Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

Result<WindowSpec> read_window(const Json& w) {
  WindowSpec spec;
  auto label = text(w, "label");
  auto url = text(w, "url");
  auto title = text(w, "title");
  auto width = whole(w, "width");
  auto height = whole(w, "height");
  auto min_width = whole(w, "min_width");
  auto min_height = whole(w, "min_height");
  // Two loops because the results differ in type. Texts are checked first, so a window lacking
  // both `title` and `width` is reported for `title`.
  for (const auto* r : {&label, &url, &title})
    if (!*r) return fail(r->error());
  for (const auto* r : {&width, &height, &min_width, &min_height})
    if (!*r) return fail(r->error());
  spec.label = *label;
  spec.url = *url;
  spec.title = *title;
  spec.width = *width;
  spec.height = *height;
  spec.min_width = *min_width;
  spec.min_height = *min_height;
  // These fallbacks repeat the defaults in WindowSpec; change both together.
  spec.resizable = flag(w, "resizable", true);
  spec.decorations = flag(w, "decorations", true);
  spec.visible = flag(w, "visible", true);
  spec.fullscreen = flag(w, "fullscreen", false);
  spec.maximized = flag(w, "maximized", false);
  spec.file_drop = flag(w, "file_drop", true);
  return spec;
}

}  // namespace

// Points into `windows`, so the result is valid only while that list is unchanged. Duplicate
// labels are not rejected on reading; the first one wins.
const WindowSpec* ShellConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

// Labels are compared exactly, without patterns, and the first capability that lists the window is
// used alone: two that both name `main` are not merged.
const Capability* ShellConfig::capability_for(std::string_view window_label) const {
  for (const auto& c : capabilities)
    for (const auto& w : c.windows)
      if (w == window_label) return &c;
  return nullptr;
}

// May throw: value() does so when called on something other than an object or when a present key
// has the wrong type. Call it through parse_shell_config, which catches that.
static Result<ShellConfig> read_config(std::string_view source) {
  auto parsed = parse_json_strict(source);
  if (!parsed) return fail(fmt::format("shell configuration: {}", parsed.error()));
  const Json& root = *parsed;
  if (!root.is_object()) return fail("shell configuration: not an object");
  ShellConfig cfg;
  // A missing section becomes an empty object, so the error names the first key missed in it:
  // without `identity` it is `product_name`.
  const Json identity = root.value("identity", Json::object());
  const Json package = identity.value("package", Json::object());
  for (auto [field, obj, key] : {std::tuple{&cfg.product_name, &identity, "product_name"},
                                 std::tuple{&cfg.version, &identity, "version"},
                                 std::tuple{&cfg.identifier, &identity, "identifier"},
                                 std::tuple{&cfg.package_name, &package, "name"},
                                 std::tuple{&cfg.package_description, &package, "description"}}) {
    auto v = text(*obj, key);
    if (!v) return fail(fmt::format("shell configuration: {}", v.error()));
    *field = *v;
  }
  // A missing list passes here as no windows at all; build() then refuses the configuration
  // because it has no `main`.
  const Json windows = root.value("windows", Json::array());
  if (!windows.is_array()) return fail("shell configuration: `windows` is not a list");
  for (const auto& w : windows) {
    if (!w.is_object()) return fail("shell configuration: a window is not an object");
    auto spec = read_window(w);
    if (!spec) return fail(fmt::format("shell configuration: window: {}", spec.error()));
    cfg.windows.push_back(std::move(*spec));
  }
  const Json security = root.value("security", Json::object());
  // Required, so leaving out the whole `security` section fails here too.
  auto csp = text(security, "csp");
  if (!csp) return fail(fmt::format("shell configuration: {}", csp.error()));
  cfg.csp = *csp;
  const Json caps = security.value("capabilities", Json::array());
  if (caps.is_array()) {
    for (const auto& c : caps) {
      // Unlike a bad window, an entry that is not an object is skipped without an error.
      if (!c.is_object()) continue;
      Capability cap;
      // The default covers a missing key only; an identifier that is not a string throws and fails
      // the whole configuration.
      cap.identifier = c.value("identifier", "");
      cap.windows = texts(c, "windows");
      cap.remote = texts(c, "remote");
      cap.commands = flag(c, "commands", false);
      cap.permissions = texts(c, "permissions");
      cap.opener_schemes = texts(c, "opener_schemes");
      cfg.capabilities.push_back(std::move(cap));
    }
  }
  // Optional as a whole: without it there are no endpoints, the texts are empty and downgrades are
  // off.
  const Json updater = root.value("updater", Json::object());
  cfg.updater.endpoints = texts(updater, "endpoints");
  cfg.updater.pubkey = updater.value("pubkey", "");
  cfg.updater.windows_install_mode = updater.value("windows", Json::object()).value("installMode", "");
  cfg.updater.allow_downgrades = flag(updater, "allow_downgrades", false);
  return cfg;
}

Result<ShellConfig> parse_shell_config(std::string_view source) {
  try {
    return read_config(source);
  } catch (const std::exception& ex) {
    return fail(fmt::format("shell configuration: {}", ex.what()));
  }
}

Result<ShellConfig> generated_context() { return parse_shell_config(embedded::shell_json()); }

}  // namespace zelvo::platform
