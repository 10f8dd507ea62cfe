#include "signature.h"

#include "base/fs.h"
#include "settings/settings.h"

namespace zelvo::app {

namespace {

// True when settings.json is missing or holds a valid record: only then may a
// save replace it without losing the user's settings.
bool settings_file_replaceable() {
  auto path = settings::settings_path();
  if (!path) return false;
  std::error_code ec;
  const auto status = fs::symlink_status(*path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  auto text = read_file(*path);
  return text && settings::parse_settings_text(*text).has_value();
}

}  // namespace

std::string signature_text(const rules::Firm& firm) {
  if (settings::Settings settings = settings::load_settings(); settings.signature) return *settings.signature;
  const std::string seed = firm.signature.value_or(std::string());
  std::string answer = seed;
  // Refusing the change leaves settings.json as it is.
  (void)settings::try_update_settings([&](settings::Settings& current) -> Result<void> {
    if (current.signature) {
      answer = *current.signature;  // another writer seeded it first
      return fail("kept");
    }
    if (!settings_file_replaceable()) return fail("unreadable");
    current.signature = seed;
    return {};
  });
  return answer;
}

}  // namespace zelvo::app
