// The settings tests' home: the shared temporary home, with the place of the
// settings file and the log folder forgotten before and after each test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/folders.h"
#include "base/fs.h"
#include "fakes/test_env.h"

namespace zelvo::settings {

class TempHome : public testing::TempHome {
 protected:
  void SetUp() override {
    testing::TempHome::SetUp();
    log_dir_value().reset_for_testing();
  }
  void TearDown() override {
    log_dir_value().reset_for_testing();
    testing::TempHome::TearDown();
  }
  std::filesystem::path data_dir() const { return home() / ".local/share" / std::string(bundle_id()); }
  std::filesystem::path file() const { return data_dir() / "settings.json"; }
  void put_file(std::string_view text) const {
    std::filesystem::create_directories(data_dir());
    ASSERT_TRUE(write_file_atomic(file(), text));
  }
  std::string file_text() const { return read_file(file()).value_or("<missing>"); }
};

}  // namespace zelvo::settings
