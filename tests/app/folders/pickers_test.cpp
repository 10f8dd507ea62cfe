// The folder pickers and the confirmation, answered by a scripted dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "pickers.h"

namespace zelvo::app {

using settings::Settings;

namespace {

namespace fs = std::filesystem;

using Pickers = FolderCommands;

TEST_F(Pickers, ChoosingAFolderStoresItsPathUnderItsOwnKey) {
  struct Case {
    const char* command;
    const char* title;
    std::optional<std::string> Settings::*key;
    std::optional<std::string> Settings::*other;
  } cases[] = {
      {"choose_download_dir", "Evrakların indirileceği klasör", &Settings::download_dir, &Settings::output_dir},
      {"choose_output_dir", "Hazırlanan evrakların kaydedileceği klasör", &Settings::output_dir, &Settings::download_dir},
  };
  for (const auto& c : cases) {
    Settings before;
    before.*(c.other) = "/dokunulmaz";
    before.petition_prefix = "Büro-";
    store(before);
    const fs::path chosen = home() / "Müvekkil Evrakları";
    dialogs().push_folder(chosen);
    auto r = h().invoke(c.command);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.value.dump();
    EXPECT_EQ(r.value, Json(chosen.string())) << c.command;
    const Settings after = stored();
    EXPECT_EQ(after.*(c.key), chosen.string()) << c.command;
    EXPECT_EQ(after.*(c.other), "/dokunulmaz") << c.command;
    EXPECT_EQ(after.petition_prefix, "Büro-") << c.command;
    EXPECT_EQ(dialogs().titles().back(), c.title);
  }
}

TEST_F(Pickers, CancellingAnswersNullAndChangesNothing) {
  put_hand_written(R"({"output_dir": "/eski/çıktı", "extra": 1})");
  const std::string before = file_bytes();
  for (const char* command : {"choose_output_dir", "choose_download_dir"}) {
    auto r = h().invoke(command);
    ASSERT_TRUE(r.ok()) << command;
    EXPECT_EQ(r.value, Json(nullptr)) << command;
    EXPECT_EQ(file_bytes(), before) << command;
  }
  // A path that is not a local absolute path is no answer either.
  dialogs().push_folder(fs::path("göreli/klasör"));
  EXPECT_EQ(h().invoke("choose_output_dir").value, Json(nullptr));
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(Pickers, DialogsOpenInTheDownloadsFolder) {
  // The user's Downloads folder as the desktop names it.
  testing::put(home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n");
  struct Case {
    std::optional<std::string> download_dir;
    std::optional<std::string> output_dir;
    fs::path start;
  } cases[] = {
      {std::nullopt, std::nullopt, home() / "İndirilenler"},
      {" \t\n", std::nullopt, home() / "İndirilenler"},                 // blank counts as unset
      {" /evrak/ ", std::nullopt, fs::path(" /evrak/ ")},                // used as stored, untrimmed
      {"/evrak", "/çıktı", fs::path("/evrak")},                          // not the output folder
  };
  for (const auto& c : cases) {
    Settings s;
    s.download_dir = c.download_dir;
    s.output_dir = c.output_dir;
    store(s);
    for (const char* command : {"choose_download_dir", "choose_output_dir", "add_template_folder"}) {
      ASSERT_TRUE(h().invoke(command).ok()) << command;
      EXPECT_EQ(dialogs().starts().back(), c.start) << command << " with " << c.download_dir.value_or("null");
    }
  }
}

TEST_F(Pickers, AskAnswersTrueOnlyForTheConfirmingButton) {
  for (bool pressed_confirm : {true, false}) {
    dialogs().push_answer(pressed_confirm);
    auto r = h().invoke("ask", {{"message", "Sohbet silinsin mi?"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, Json(pressed_confirm));
  }
  // The alert could not be shown or was closed otherwise: no answer scripted.
  auto r = h().invoke("ask", {{"message", ""}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json(false));

  const auto questions = dialogs().questions();
  ASSERT_EQ(questions.size(), 3u);
  for (const auto& q : questions) {
    EXPECT_EQ(q.title, "Vadri Zelvo");
    EXPECT_EQ(q.confirm, "Onayla");
    EXPECT_EQ(q.cancel, "Vazgeç");
    EXPECT_TRUE(q.warning);
  }
  EXPECT_EQ(questions[0].message, "Sohbet silinsin mi?");
  EXPECT_EQ(questions[2].message, "");
  EXPECT_TRUE(h().invoke("ask").error_text().starts_with("invalid args"));
}

}  // namespace
}  // namespace zelvo::app
