// A private HOME and XDG folders per test, restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/folders.h"
#include "base/fs.h"

namespace zelvo::app {

// Gives each test a new folder under /tmp as its home and puts the environment back afterwards.
// SetUp saves and clears HOME and the XDG variables, then points HOME into that folder, so the
// default locations apply. TearDown restores the saved values and deletes the folder. A fixture
// that overrides either method must call this one too.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvo-settings-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(v);
      // An empty optional marks a variable that was not set, so TearDown unsets it instead of
      // leaving it as an empty string.
      saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(v);
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    log_dir_value().reset_for_testing();
  }
  void TearDown() override {
    log_dir_value().reset_for_testing();
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path data_dir() const { return root_ / "home/.local/share" / std::string(bundle_id()); }
  std::filesystem::path file() const { return data_dir() / "settings.json"; }
  void put_file(std::string_view text) const {
    std::filesystem::create_directories(data_dir());
    ASSERT_TRUE(write_file_atomic(file(), text));
  }
  std::string file_text() const { return read_file(file()).value_or("<missing>"); }

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zelvo::app
