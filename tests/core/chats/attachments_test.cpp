// Attached paths compared as paths, added and removed; the probes of dropped
// items on real files, folders and symbolic links.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chats/attachments.h"
#include "fakes/test_env.h"

namespace zelvo::chats {
namespace {

namespace fs = std::filesystem;

TEST(PathsEqual, ComponentsDecideNotSpelling) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"/ev/Evrak", "/ev/Evrak/", true},
      {"/ev/Evrak", "/ev//Evrak///", true},
      {"/ev/./Evrak", "/ev/Evrak", true},
      {"/ev/Evrak/.", "/ev/Evrak", true},
      {"//ev", "/ev", true},
      {"/", "//", true},
      {"./a", "a", false},
      {"./a", ".//a", true},
      {"a/./b", "a/b", true},
      {"/ev/../Evrak", "/Evrak", false},
      {"/ev/evrak", "/ev/Evrak", false},
      {"/ev/Evrak", "ev/Evrak", false},
      {"", "/", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " | " << c.b;
    EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << c.b << " | " << c.a;
  }
}

TEST(AttachedPaths, EqualPathsAreAttachedOnceInTheFormFirstGiven) {
  ChatSession s;
  attach_paths(s, {"/ev/A/", "/ev/B", "/ev//A", "/ev/B/"});
  attach_paths(s, {"/ev/A", "/ev/C"});
  EXPECT_EQ(folder_texts(s), (std::vector<std::string>{"/ev/A/", "/ev/B", "/ev/C"}));

  // Detaching takes the listed text exactly.
  detach_path(s, "/ev/A");
  EXPECT_EQ(folder_texts(s), (std::vector<std::string>{"/ev/A/", "/ev/B", "/ev/C"}));
  detach_path(s, "/ev/A/");
  detach_path(s, "/yok");
  EXPECT_EQ(folder_texts(s), (std::vector<std::string>{"/ev/B", "/ev/C"}));

  // Bytes that are not UTF-8 are shown with U+FFFD and detached by that text.
  attach_paths(s, {fs::path(std::string("/ev/k\xff"))});
  EXPECT_EQ(folder_texts(s).back(), "/ev/k\xef\xbf\xbd");
  detach_path(s, "/ev/k\xef\xbf\xbd");
  EXPECT_EQ(s.folders.size(), 2u);
}

class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-attach-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(root_ / "klasor");
    testing::put(root_ / "dosya.pdf", "%PDF");
    fs::create_symlink(root_ / "dosya.pdf", root_ / "bag-dosya");
    fs::create_symlink(root_ / "klasor", root_ / "bag-klasor");
    fs::create_symlink(root_ / "yok", root_ / "kirik-bag");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string at(const char* name) const { return (root_ / name).string(); }
  fs::path root_;
};

TEST_F(Probes, FilesFoldersAndLinksAreToldApart) {
  EXPECT_EQ(is_file_probe(at("klasor")), false);
  EXPECT_EQ(is_file_probe(at("dosya.pdf")), true);
  EXPECT_EQ(is_file_probe(at("bag-dosya")), true);
  EXPECT_EQ(is_file_probe(at("bag-klasor")), false);
  EXPECT_EQ(is_file_probe(at("kirik-bag")), std::nullopt);
  EXPECT_EQ(is_file_probe(at("yok")), std::nullopt);
  EXPECT_EQ(is_file_probe("/dev/null"), false);
  EXPECT_EQ(is_file_probe(""), std::nullopt);

  EXPECT_TRUE(is_existing_folder(at("klasor")));
  EXPECT_TRUE(is_existing_folder(at("bag-klasor")));
  EXPECT_FALSE(is_existing_folder(at("dosya.pdf")));
  EXPECT_FALSE(is_existing_folder(at("kirik-bag")));
}

TEST_F(Probes, DroppedItemsMustBeAbsoluteAndExist) {
  const auto kept = usable_dropped_paths(
      {"dosya.pdf", "", at("yok"), at("kirik-bag"), at("dosya.pdf"), at("bag-klasor"), "./klasor"});
  EXPECT_EQ(kept, (std::vector<fs::path>{at("dosya.pdf"), at("bag-klasor")}));
}

}  // namespace
}  // namespace zelvo::chats
