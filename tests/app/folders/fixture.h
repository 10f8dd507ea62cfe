// A harness in a private home folder, with the settings file at hand.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/folders.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::load_settings;
using settings::save_settings_file;
using settings::Settings;
using settings::TemplateFolder;

inline Settings with_folders(std::vector<TemplateFolder> folders) {
  Settings s;
  s.template_folders = std::move(folders);
  return s;
}

class FolderCommands : public testing::HarnessHome {
 protected:
  testing::ScriptedDialogs& dialogs() { return h_->app().dialogs_; }
  std::filesystem::path settings_file() const { return *app_support_dir() / "settings.json"; }
  Settings stored() { return load_settings(); }
  void store(const Settings& s) { ASSERT_TRUE(save_settings_file(s)); }
  // A settings file as a person or an older version left it: saving it again would change its bytes.
  void put_hand_written(std::string_view text) { testing::put(settings_file(), text); }
  std::string file_bytes() const { return testing::slurp(settings_file()); }
};

}  // namespace zelvo::app
