// The template folder list: its helpers and the add, rename and remove commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "template_folders.h"

namespace zelvo::app {

using settings::Settings;
using settings::TemplateFolder;

namespace {

namespace fs = std::filesystem;

TEST(PathsEqual, ComparesComponentsWithoutTouchingTheDisk) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/", true},
      {"/a//b", "/a/b", true},
      {"//a///b//", "/a/b", true},
      {"/a/./b/.", "/a/b", true},
      {"a/b", "a//b/", true},
      {"./a", "./a/", true},
      {"./a", "a", false},        // a leading "." of a relative path stays
      {"/a/b", "/A/b", false},    // case counts
      {"/a/../b", "/b", false},   // ".." is not interpreted
      {"/a/b", "a/b", false},     // the root is a component
      {"/a/b", "/a/b/c", false},
      {"/a/b c", "/a/b  c", false},
      {"", "", true},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(TemplateFolderEntry, IsNamedAfterTheLastComponent) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"/home/av/Şablonlarım/Ceza", "Ceza"},
      {"/home/av/İcra/", "İcra"},
      {"/home/av/İcra//.", "İcra"},
      {"relative/Dilekçeler", "Dilekçeler"},
      {"/", "Şablonlar"},
      {"//", "Şablonlar"},
      {"/home/av/..", "Şablonlar"},
      {".", "Şablonlar"},
      {"", "Şablonlar"},
      {"/home/av/k\xFFlas", "k\xEF\xBF\xBDlas"},  // not UTF-8: the replacement character
  };
  for (const auto& c : cases) {
    const TemplateFolder entry = template_folder_entry(c.path);
    EXPECT_EQ(entry.name, c.name) << c.path;
    EXPECT_EQ(entry.path, c.path);
  }
}

TEST(EffectiveTemplateFolders, HonoursTheLegacyFolderOnlyWhileTheListIsEmpty) {
  Settings s;
  EXPECT_TRUE(effective_template_folders(s).empty());
  s.templates_dir = " \t ";
  EXPECT_TRUE(effective_template_folders(s).empty());
  s.templates_dir = "  /home/av/Eski Şablonlar  ";
  EXPECT_EQ(effective_template_folders(s), (std::vector<TemplateFolder>{{"Eski Şablonlar", "/home/av/Eski Şablonlar"}}));
  s.template_folders = {{"Ceza", "/c"}, {"İcra", "/i"}};
  EXPECT_EQ(effective_template_folders(s), s.template_folders);
}

using TemplateFolderCommands = FolderCommands;

TEST_F(TemplateFolderCommands, AddOpensInTheDownloadsFolderAndAppendsTheChoice) {
  store(with_folders({{"Ceza", "/şablon/ceza"}}));
  dialogs().push_folder(fs::path("/şablon/İcra Dosyaları"));
  auto r = h().invoke("add_template_folder");
  ASSERT_TRUE(r.ok()) << r.value.dump();
  EXPECT_EQ(r.value, Json(true));
  EXPECT_EQ(stored().template_folders,
            (std::vector<TemplateFolder>{{"Ceza", "/şablon/ceza"}, {"İcra Dosyaları", "/şablon/İcra Dosyaları"}}));
  EXPECT_EQ(dialogs().titles(), std::vector<std::string>{"Dilekçe ve evrak şablonlarınızın klasörü"});
  EXPECT_EQ(dialogs().starts(), (std::vector<std::optional<fs::path>>{home() / "Downloads"}));
}

TEST_F(TemplateFolderCommands, AddRefusesTheSameFolderWrittenAnotherWayButNotOtherCase) {
  // Written by hand (other spacing), so any rewrite would show in its bytes.
  put_hand_written(R"({"template_folders": [{"name": "Ceza", "path": "/şablon/ceza"}], "extra": 1})");
  const std::string before = file_bytes();
  for (const char* same : {"/şablon/ceza/", "/şablon//ceza", "//şablon/./ceza"}) {
    dialogs().push_folder(fs::path(same));
    auto r = h().invoke("add_template_folder");
    EXPECT_EQ(r.error_text(), "Bu klasör zaten ekli.") << same;
    EXPECT_EQ(file_bytes(), before) << same;
  }
  dialogs().push_folder(fs::path("/şablon/Ceza"));
  ASSERT_EQ(h().invoke("add_template_folder").value, Json(true));
  EXPECT_EQ(stored().template_folders.size(), 2u);
}

TEST_F(TemplateFolderCommands, CancellingTheDialogLeavesTheSettingsBytesAlone) {
  put_hand_written(R"({"templates_dir": "/eski", "extra": true})");
  const std::string before = file_bytes();
  auto r = h().invoke("add_template_folder");  // nothing scripted: the user cancels
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json(false));
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(TemplateFolderCommands, FirstChangeMovesTheLegacyFolderIntoTheList) {
  put_hand_written(R"({"templates_dir": "  /home/av/Eski  "})");
  dialogs().push_folder(fs::path("/home/av/Yeni"));
  ASSERT_EQ(h().invoke("add_template_folder").value, Json(true));
  const Settings s = stored();
  EXPECT_EQ(s.template_folders, (std::vector<TemplateFolder>{{"Eski", "/home/av/Eski"}, {"Yeni", "/home/av/Yeni"}}));
  EXPECT_FALSE(s.templates_dir);
  EXPECT_EQ(file_bytes().find("templates_dir"), std::string::npos);
}

TEST_F(TemplateFolderCommands, RemoveDropsExactPathsAndAlwaysRewritesTheList) {
  put_hand_written(R"({"templates_dir": "/eski"})");
  ASSERT_TRUE(h().invoke("remove_template_folder", {{"path", "/başka"}}).ok());
  EXPECT_EQ(stored().template_folders, (std::vector<TemplateFolder>{{"eski", "/eski"}}));
  EXPECT_EQ(file_bytes().find("templates_dir"), std::string::npos);

  store(with_folders({{"A", "/a"}, {"B", "/b"}, {"A2", "/a"}, {"C", "/c"}}));
  ASSERT_TRUE(h().invoke("remove_template_folder", {{"path", "/a/"}}).ok());  // no component match here
  EXPECT_EQ(stored().template_folders.size(), 4u);
  auto r = h().invoke("remove_template_folder", {{"path", "/a"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json(nullptr));
  EXPECT_EQ(stored().template_folders, (std::vector<TemplateFolder>{{"B", "/b"}, {"C", "/c"}}));
}

TEST_F(TemplateFolderCommands, RenameCleansTheNameAndRefusesClashes) {
  const std::vector<TemplateFolder> folders = {{"Ceza", "/ceza"}, {" İcra ", "/icra"}, {"Aile", "/aile"}};
  struct Case {
    const char* what;
    const char* path;
    const char* name;
    const char* error;        // nullptr: success
    const char* stored_name;  // the entry of `path` after success
  } cases[] = {
      {"spaces only", "/ceza", " \t\u00A0 ", "Şablon grubuna bir ad verin (ör. Ceza, İcra).", nullptr},
      {"separators become dashes", "/ceza", "  Ceza/Tutuklu\\Dosyalar  ", nullptr, "Ceza-Tutuklu-Dosyalar"},
      {"ASCII case clash", "/ceza", "AILE", "Bu adda başka bir şablon grubu var.", nullptr},
      {"Turkish İ is not folded", "/ceza", "icra", nullptr, "icra"},
      {"clash with a padded name", "/aile", "İCRA", "Bu adda başka bir şablon grubu var.", nullptr},
      {"own name in other case", "/aile", "AILE", nullptr, "AILE"},
      {"unknown path, clashing name", "/yok", "ceza", "Bu adda başka bir şablon grubu var.", nullptr},
      {"unknown path", "/yok", "Yeni", "Şablon klasörü bulunamadı.", nullptr},
      {"path text must match exactly", "/ceza/", "Yeni", "Şablon klasörü bulunamadı.", nullptr},
  };
  for (const auto& c : cases) {
    store(with_folders(folders));
    const std::string before = file_bytes();
    auto r = h().invoke("rename_template_folder", {{"path", c.path}, {"name", c.name}});
    if (c.error) {
      EXPECT_EQ(r.error_text(), c.error) << c.what;
      EXPECT_EQ(file_bytes(), before) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.value.dump();
    std::vector<TemplateFolder> expected = folders;
    for (auto& f : expected)
      if (f.path == c.path) f.name = c.stored_name;
    EXPECT_EQ(stored().template_folders, expected) << c.what;
  }
}

TEST_F(TemplateFolderCommands, RenameOfTheLegacyFolderStoresTheList) {
  put_hand_written(R"({"templates_dir": "/eski"})");
  ASSERT_TRUE(h().invoke("rename_template_folder", {{"path", "/eski"}, {"name", "Eski Dilekçeler"}}).ok());
  EXPECT_EQ(stored().template_folders, (std::vector<TemplateFolder>{{"Eski Dilekçeler", "/eski"}}));
  EXPECT_FALSE(stored().templates_dir);
}

TEST_F(TemplateFolderCommands, ConcurrentAddsAndSettingsChangesAreAllKept) {
  // Every add answers its own dialog while other writers change the settings.
  constexpr int adds = 12;
  for (int i = 0; i < adds; ++i) dialogs().push_folder(fs::path("/şablon/" + std::to_string(i)));
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int i = 0; i < adds; ++i)
    threads.emplace_back([&] { added += h().invoke("add_template_folder").value == Json(true); });
  for (int i = 0; i < adds; ++i)
    threads.emplace_back([&, i] { h().invoke("set_petition_prefix", {{"prefix", "P" + std::to_string(i)}}); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), adds);
  auto list = stored().template_folders;
  std::vector<std::string> paths;
  for (const auto& f : list) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> expected;
  for (int i = 0; i < adds; ++i) expected.push_back("/şablon/" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(stored().petition_prefix);
}

}  // namespace
}  // namespace zelvo::app
