// settings.json: the user's preferences, read whole on every use (nothing is
// cached) and written whole. A missing, unreadable or invalid file reads as the
// default record; the next save replaces it with a complete, valid file, after
// keeping the bytes of a file that was there but could not be read beside it
// (see save_settings_file). The file lies in the application-support folder
// (base/folders.h).
//
// Writers change settings only through update_settings: it holds one
// process-wide lock over the load, the change and the atomic save, so that two
// writers at the same moment never lose one of their changes.
//
// The record and its provider and effort names are shared by the application
// and the core modules that take a part of it (template folders, provider).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::settings {

// The model providers in their fixed order; the index is the provider's
// `kind`. The first four are API providers, the other five command-line agents.
enum class Provider : std::uint8_t {
  anthropic,
  open_ai,
  gemini,
  local,
  claude_code,
  cursor,
  gemini_cli,
  antigravity,
  open_code,
};
inline constexpr std::array<Provider, 9> all_providers{
    Provider::anthropic, Provider::open_ai,    Provider::gemini,      Provider::local,     Provider::claude_code,
    Provider::cursor,    Provider::gemini_cli, Provider::antigravity, Provider::open_code,
};

enum class Effort : std::uint8_t { low, medium, high, xhigh, max };

// The names as JSON writes them: "open_ai", "xhigh".
std::string_view provider_id(Provider provider);
std::string_view effort_id(Effort effort);
// The provider or effort whose name equals the text exactly.
std::optional<Provider> provider_from_id(std::string_view id);
std::optional<Effort> effort_from_id(std::string_view id);
// The same with the reader's reason: "unknown variant `x`, expected one of `a`, `b`, ...".
Result<Provider> provider_from_json(std::string_view name);
Result<Effort> effort_from_json(std::string_view name);

struct TemplateFolder {
  std::string name;
  std::string path;
  bool operator==(const TemplateFolder&) const = default;
};

struct Notifications {
  bool enabled = true;
  bool always = false;
  bool sound = true;
  bool show_title = false;
  bool completed = true;
  bool failed = true;
  bool problem = true;
  bool stalled = true;
  bool denied = true;
  bool downloads = false;
  std::uint64_t warn_minutes = 2;
  std::optional<std::uint64_t> stop_minutes = 15;  // nullopt: never stop
  bool stop_on_problem = true;
  bool operator==(const Notifications&) const = default;
};

struct Settings {
  Provider provider = Provider::anthropic;
  std::optional<std::string> model;
  std::optional<Effort> effort;
  std::optional<std::string> local_url;
  std::optional<std::string> download_dir;
  std::optional<std::string> templates_dir;  // written only when present
  std::vector<TemplateFolder> template_folders;
  std::optional<Provider> verified_provider;
  bool firm_asked = false;
  bool copies_cleaned = false;
  std::optional<std::string> petition_prefix;
  std::optional<std::string> output_dir;
  bool save_next_to_source = true;
  std::optional<std::string> signature;
  std::optional<std::vector<std::string>> lawyers_here;
  Notifications notifications;
  bool operator==(const Settings&) const = default;
};

// The record as JSON, keys in file order (templates_dir left out when absent).
Json settings_to_json(const Settings& settings);
Json notifications_to_json(const Notifications& notifications);
// The file's text: pretty JSON with 2-space indent, no line break at the end.
std::string settings_file_text(const Settings& settings);

// Readers with the file's rules: missing keys take their defaults, keys the
// record does not define are skipped, a wrong type, an unknown provider or
// effort name, a template folder without name or path, or a known key given
// twice make the whole value invalid. The error is the reason.
Result<Settings> parse_settings_text(std::string_view text);
Result<Settings> settings_from_json(const Json& value);
Result<Notifications> notifications_from_json(const Json& value);

// The file's path: the application-support folder joined with "settings.json".
Result<std::filesystem::path> settings_path();

// Never fails: every failure reads as the default record.
Settings load_settings();

// Writes the whole record atomically (temp file, fsync, rename), creating the
// data folder when missing. When the file it replaces exists but does not read
// as a valid record, its bytes are first kept in a new file beside it,
// "settings.unreadable-{unix seconds}.json" (or "...-{unix seconds}-{n}.json"
// when that name is taken; an existing copy is never overwritten), and one
// line tagged "settings" goes to the diagnostic log. Errors: the system's text
// when the folder cannot be created; "Ayarlar kaydedilemedi: {}" when the copy
// or the file cannot be written (nothing is replaced without its copy).
// Writers outside the store go through update_settings instead.
Result<void> save_settings_file(const Settings& settings);

// save_settings's merge: the provider choice and the download folder come from
// `given`, firm_asked only ever turns true, verified_provider survives only
// when the provider stays; every other key keeps its stored value. True when
// the open conversations must start afresh (another provider, or another local
// server address, null and a text counting as different).
bool merge_saved_settings(Settings& stored, const Settings& given);

// Loads, changes and saves under the process-wide settings lock, and answers
// the record as saved. The change must not wait for anything (no dialog, no
// network, no other lock).
Result<Settings> update_settings(const std::function<void(Settings&)>& change);

// The same under the same lock, for changes that may refuse: when `change`
// fails, nothing is saved (settings.json keeps its bytes) and its error is the
// answer.
Result<Settings> try_update_settings(const std::function<Result<void>(Settings&)>& change);

}  // namespace zelvo::settings
