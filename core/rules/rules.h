// The user's rules: Markdown files with a small front matter in the folder
// "Vadri Zelvo/Kurallar" of the Documents folder, their backups under ".yedek",
// the six rules a new folder starts with, and the Turkish-aware matching of a
// rule's trigger words against a request.
//
// Rules live only in their files: every reader lists the folder afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::rules {

namespace fs = std::filesystem;

// One rule file as read.
struct Rule {
  std::string slug;                     // the file name without its extension
  std::string topic;                    // one line
  std::vector<std::string> applies_to;  // trigger words or phrases, trimmed, non-empty
  std::string body;                     // Markdown, trimmed at both ends
  bool always = false;                  // applies to every request
  std::int64_t modified = 0;            // file modification time, whole seconds (0 when unknown)

  bool operator==(const Rule&) const = default;
};

// Slug → rule, ascending by the bytes of the slug.
using RuleMap = std::map<std::string, Rule>;

// The rule record exchanged with the interface.
struct Proposal {
  std::optional<std::string> slug;
  std::string topic;
  std::vector<std::string> applies_to;
  bool always = false;
  std::string body;

  bool operator==(const Proposal&) const = default;
};

// {slug (null when absent), topic, applies_to, always, body}, in this order.
Json proposal_json(const Proposal& p);
// Reads an incoming Proposal: an object with the five keys (others ignored;
// `slug` may be null or absent) or an array of the five values in key order.
// The error is the reason, as the command layer reports argument errors.
Result<Proposal> proposal_from_json(const Json& value);
Proposal proposal_of(const Rule& rule);

// ---- Folders -------------------------------------------------------------

// The user's Documents folder (XDG user-dirs, else ~/Documents), read on every
// call. Fails with "Belgeler klasörü bulunamadı: …" when no home folder is known.
// The folder need not exist.
Result<fs::path> documents_dir();
// documents/"Vadri Zelvo"/"Kurallar".
fs::path rules_dir(const fs::path& documents);
// The backup folder inside the rules folder.
inline constexpr std::string_view backup_folder_name = ".yedek";

// ---- Reading -------------------------------------------------------------

// The key/value pairs of front-matter lines, in line order.
std::vector<std::pair<std::string, std::string>> front_matter_pairs(const std::vector<std::string_view>& lines);
// The record of one rule text (modified = 0). Never fails.
Rule parse_rule_front_matter(std::string_view slug, std::string_view text);
// Whole seconds since the epoch; 0 when unknown or before 1970.
std::int64_t file_mtime_secs(const fs::path& path);

// Every readable rule file of the folder, in listing order.
std::vector<std::pair<std::string, Rule>> read_rule_files(const fs::path& dir);
// All rules of the folder. Never fails: a missing folder, or one that cannot be
// listed, gives an empty map; unreadable or non-UTF-8 files are left out.
RuleMap load_rules(const fs::path& dir);

// What the synchronisation needs to know besides the rules: it must never take
// a folder it could not read for a folder the user emptied.
struct RuleScan {
  bool folder_exists = false;
  RuleMap rules;
  // Slugs of rule files that exist but could not be read (I/O error, not UTF-8),
  // ascending, once each.
  std::vector<std::string> unreadable;
};
// A missing folder is no error (no rules, as on a new device); a folder that
// exists but cannot be listed (or is not a folder) fails with
// "Kurallar klasörü okunamadı: …".
Result<RuleScan> scan_rules(const fs::path& dir);

// ---- Writing -------------------------------------------------------------

// dir/"{slug}.mdc" when that is a regular file, else dir/"{slug}.md".
fs::path rule_path(const fs::path& dir, std::string_view slug);
// The file text that write_rule writes for a record.
std::string rule_file_text(const Rule& rule);
// Writes one rule file (at rule_path, so an existing .mdc stays .mdc). With
// `modified`, the file's modification time is then set to it (negative counts
// as 0; a failure there is ignored). Errors: "Kurallar klasörü oluşturulamadı: …",
// "Kural yazılamadı: …", and "Kural adı geçersiz." for a slug that is not a
// plain file name.
Result<void> write_rule(const fs::path& dir, const Rule& rule, std::optional<std::int64_t> modified = std::nullopt);
// Copies the slug's current file to .yedek/"{slug}-{seconds}.md". Never fails.
void backup_rule(const fs::path& dir, std::string_view slug);
// backup_rule, then removes the file. Never fails.
void delete_rule(const fs::path& dir, std::string_view slug);

// ---- Defaults ------------------------------------------------------------

struct DefaultRule {
  std::string_view slug;
  std::string_view topic;
  std::string_view applies_to;  // as written: joined by ", "
  bool always;
  std::string_view body;        // ends with one line feed
};
// The six rules of a new folder, in their fixed order.
const std::vector<DefaultRule>& default_rules();
// The whole file text of a default rule.
std::string default_rule_text(const DefaultRule& rule);
// Writes the six defaults when the folder holds no rule: 6, else 0.
Result<int> install_default_rules(const fs::path& dir);

// ---- Slugs ---------------------------------------------------------------

// ASCII letters, digits and "-" only (true for the empty text).
bool is_plain_slug(std::string_view slug) noexcept;
// A name from outside (a proposal, the service) that may become a file name:
// non-empty valid UTF-8, not "." or "..", no "/", no NUL or control characters.
bool is_acceptable_outside_slug(std::string_view slug) noexcept;
// The slug base derived from a topic ("Işık ve Ilık" → "isik-ve-ilik"; "kural" when empty).
std::string slug_base(std::string_view topic);
// The slug rule_save uses: `requested` when it names a rule of the map, else a
// free slug derived from the topic (base, base-2, base-3, …).
std::string new_rule_slug(const RuleMap& rules, const std::optional<std::string>& requested, std::string_view topic);

// ---- Trigger matching ----------------------------------------------------

// The word stems of a text: Turkish lower-casing, split at every character that
// is neither alphabetic nor numeric, runs of at least 4 characters, each cut
// to its first 5. Order and repetitions kept.
std::vector<std::string> turkish_words(std::string_view text);
// True at the first stem that equals one of the words.
bool matches_any_trigger(const std::vector<std::string>& stems, const std::vector<std::string>& words);
using WordSet = std::unordered_set<std::string>;
bool matches_any_trigger(const std::vector<std::string>& stems, const WordSet& words);
// Whether a rule applies to a request whose words are given: always, or some
// stem of some trigger occurs among the words.
bool rule_applies(const Rule& rule, const WordSet& words);

// ---- Proposals in answers --------------------------------------------------

// The proposals of an answer's "```kural" blocks, in block order; invalid blocks
// are skipped.
std::vector<Proposal> rule_suggestions(std::string_view answer);

}  // namespace zelvo::rules
