// The firm profile: the office's name, its lawyers, its contact details and
// the signature block under petitions, kept in "Vadri Zelvo/Bürom.json" of the
// Documents folder, next to the rules folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::rules {

namespace fs = std::filesystem;

struct Lawyer {
  std::string name;
  std::optional<std::string> bar_number;
  std::optional<std::string> title;

  bool operator==(const Lawyer&) const = default;
};

// Fields in their JSON order.
struct Firm {
  std::optional<std::string> firm;
  std::vector<Lawyer> lawyers;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> web;
  std::optional<std::string> signature;
  std::optional<std::string> city;

  bool operator==(const Firm&) const = default;
};

// The JSON form: every key in field order, absent texts as null, except
// `signature`, which is left out when it has no value.
Json firm_json(const Firm& firm);
Json lawyer_json(const Lawyer& lawyer);

// Reads a Firm: an object (unknown keys ignored, optional texts null or
// absent, `lawyers` absent but not null) or an array of the eight values in
// field order. A lawyer without `name` or a value of the wrong type refuses
// the whole record; the error is the reason.
Result<Firm> firm_from_json(const Json& value);

// documents/"Vadri Zelvo"/"Bürom.json".
fs::path office_profile_path(const fs::path& documents);

// The file's text: the JSON form pretty-printed with two spaces, no line
// feed at the end.
std::string office_profile_text(const Firm& firm);

// The profile and the file's modification time (whole seconds). Absent when
// the file is missing, unreadable, not UTF-8 or not one Firm (repeated keys
// included) followed only by white space.
std::optional<std::pair<Firm, std::int64_t>> read_office_profile(const fs::path& documents);

// Writes the file whole (atomically). With `modified`, the file's
// modification time is then set to it (below 1 counts as 0; a failure there
// is ignored). Errors: "Vadri Zelvo klasörü oluşturulamadı: {}",
// "Büro bilgileri yazılamadı: {}".
Result<void> write_office_profile(const fs::path& documents, const Firm& firm,
                                  std::optional<std::int64_t> modified = std::nullopt);

// Copies the current file to "Vadri Zelvo/.yedek/Bürom-{seconds}.json" when
// it exists and its bytes differ from the profile about to be written.
// Never fails (a backup that cannot be made is skipped).
void backup_office_profile(const fs::path& documents, const Firm& incoming);

}  // namespace zelvo::rules
