// The one-time removal of old text copies from the product sub-folders of the
// document store and the template folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/folders.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "legacy_cleanup.h"
#include "settings/settings.h"
#include "startup.h"

namespace zelvo::app {

using settings::load_settings;
using settings::save_settings_file;
using settings::Settings;

namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

// The rule is judged on the name alone, with no file on disk. The last extension has to be ".md"
// in small letters, and the one before it has to be a known document type in either letter case.
// So "scan.TIFF.md" is a copy, while "x.pdf.MD" is not.
TEST(LegacyCopyName, Table) {
  struct Case {
    const char* name;
    bool copy;
  };
  // The odd names mark the edges: ".pdf.md" counts although nothing stands before the inner
  // extension, "x.pdfx.md" fails because the inner extension has to match whole, and
  // "x.pdf.md.bak" fails because ".md" is not at the end.
  for (const auto& c : {Case{"dilekce.pdf.md", true}, Case{"Karar.UDF.md", true}, Case{"kurallar.mdc.md", true},
                        Case{"özet.md.md", true}, Case{"scan.TIFF.md", true}, Case{"a.b.html.md", true},
                        Case{".pdf.md", true}, Case{"notlar.md", false}, Case{"ek.jpg.md", false},
                        Case{"Evraklar.md", false}, Case{"Dosya Bilgileri.md", false}, Case{"x.pdf", false},
                        Case{"x.pdf.MD", false}, Case{"x..md", false}, Case{".md", false}, Case{"x.pdfx.md", false},
                        Case{"x.pdf.md.bak", false}}) {
    EXPECT_EQ(is_legacy_copy_name(c.name), c.copy) << c.name;
  }
}

class Cleanup : public testing::TempHome {
 protected:
  // The base class goes first, since the harness and both paths are meant to lie in the temporary
  // home. The two folders are just named here; they come into being when a test puts a file below
  // them.
  void SetUp() override {
    TempHome::SetUp();
    h_ = std::make_unique<testing::Harness>();
    store_ = root() / "store";
    templates_ = root() / "templates";
  }
  // Reverse order of SetUp: the harness is gone before the home folder it worked in is taken down.
  void TearDown() override {
    h_.reset();
    TempHome::TearDown();
  }
  fs::path settings_file() const { return *app_support_dir() / "settings.json"; }
  // Starts from default settings and not from the stored file, so a second call would drop what
  // the first one set. A failed ASSERT here leaves this helper but does not stop the test that
  // called it.
  void store_settings(std::function<void(Settings&)> change) {
    Settings s;
    change(s);
    ASSERT_TRUE(save_settings_file(s));
  }

  std::unique_ptr<testing::Harness> h_;
  fs::path store_, templates_;
};

// Every file is planted with a content that tells its expected fate, then one run is checked
// against both lists. The lists vary one thing at a time: name, place, depth, or the link that
// leads there.
TEST_F(Cleanup, DeletesOnlyTheCopiesInProductSubFolders) {
  const fs::path c1 = store_ / "Ali Veli/AVUKAT PORTAL/2024-1 Esas";
  const std::vector<fs::path> deleted = {
      c1 / "VadriZelvo/dilekce.pdf.md",
      c1 / "VadriZelvo/Karar.UDF.md",
      c1 / "VadriZelvo/kurallar.mdc.md",
      c1 / "VadriZelvo/özet.md.md",
      store_ / "b/.VadriZelvo/only.docx.md",          // the earlier, hidden name
      store_ / "c/VadriZelvo/outer.pdf.md",
      store_ / "vadrizelvo/VadriZelvo/inner.pdf.md",   // other letter case: walked like any folder
      store_ / "1/2/3/4/5/6/VadriZelvo/deep.pdf.md",   // depth 7
      root() / "elsewhere/VadriZelvo/linked.pdf.md",   // reached through a folder link
      templates_ / "Dava/VadriZelvo/sablon.docx.md",   // a template folder root
  };
  // Depth counts folders below the root. Under 1/2/3/4/5/6 the product folder is the seventh and
  // is still handled; with one more level it is the eighth, and its file has to stay.
  const std::vector<fs::path> kept = {
      c1 / "VadriZelvo/notlar.md",
      c1 / "VadriZelvo/Evraklar.md",
      c1 / "VadriZelvo/Dosya Bilgileri.md",
      c1 / "VadriZelvo/ek.jpg.md",
      c1 / "VadriZelvo/sub/inside.pdf.md",               // sub-folders of a product folder are not examined
      c1 / "dilekce.pdf",
      store_ / "c/VadriZelvo/VadriZelvo/nested.pdf.md",  // nested product folder: never visited
      store_ / "vadrizelvo/plain.pdf.md",                // not a product folder
      store_ / "ordinary/f.pdf.md",
      store_ / ".hidden/VadriZelvo/h.pdf.md",            // hidden folders are not walked
      store_ / "1/2/3/4/5/6/7/VadriZelvo/deeper.pdf.md", // depth 8
      root() / "target.txt",                             // a linked copy's target
  };
  // The files come before the links, because creating a link needs its parent folder, and these
  // writes are what create the folders.
  for (const auto& p : deleted) put(p, "copy");
  for (const auto& p : kept) put(p, "keep");
  fs::create_directory_symlink(root() / "elsewhere", store_ / "link");
  // The link's name fits the copy rule while its target holds "keep", so the run has to remove the
  // link itself and leave the target's bytes alone.
  fs::create_symlink(root() / "target.txt", c1 / "VadriZelvo/linked.txt.md");  // a link to a regular file
  // A relative target is resolved from the link's own folder, so "." leads back to store/1. A walk
  // that follows links with no limit would not end here.
  fs::create_directory_symlink(".", store_ / "1/loop");                        // a cycle
  fs::create_directory_symlink(store_, templates_ / "back");                   // another cycle, across roots
  // The second template folder does not exist and must not stop the run. The prefix has nothing to
  // do with the cleanup; it is there to show below that marking the work as done keeps the other
  // settings.
  store_settings([&](Settings& s) {
    s.download_dir = store_.string();
    s.template_folders = {{"Dava", templates_.string()}, {"Yok", (root() / "missing").string()}};
    s.petition_prefix = "Av.";
  });

  cleanup_legacy_copies();

  // symlink_status looks at the entry itself. A plain exists() follows links and would report a
  // dangling link as gone.
  for (const auto& p : deleted) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : kept) EXPECT_EQ(slurp(p), "keep") << p;
  EXPECT_FALSE(fs::exists(fs::symlink_status(c1 / "VadriZelvo/linked.txt.md")));
  // Emptied product folders are removed; the others stay.
  EXPECT_FALSE(fs::exists(store_ / "b/.VadriZelvo"));
  EXPECT_FALSE(fs::exists(templates_ / "Dava/VadriZelvo"));
  // These two stay because something is left in them: the first still has its kept notes, the
  // second a nested folder. The two removed above held a single copy each.
  EXPECT_TRUE(fs::is_directory(c1 / "VadriZelvo"));
  EXPECT_TRUE(fs::is_directory(store_ / "c/VadriZelvo"));
  const Settings after = load_settings();
  EXPECT_TRUE(after.copies_cleaned);
  EXPECT_EQ(after.petition_prefix, "Av.");
  EXPECT_EQ(after.download_dir, store_.string());
}

TEST_F(Cleanup, DownloadsFolderOfTheSystemIsTheDefaultRoot) {
  const fs::path copy = home() / "Downloads/Ali/VadriZelvo/dilekce.pdf.md";
  put(copy, "copy");
  // Three spaces, not an empty string, so the value has to be trimmed before it is judged blank.
  store_settings([](Settings& s) { s.download_dir = "   "; });  // blank: the system's folder
  cleanup_legacy_copies();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(load_settings().copies_cleaned);
}

// The copy has a name and place that the cleanup would otherwise act on, so its survival is due to
// the key alone.
TEST_F(Cleanup, DoneOnceTheKeyIsSet) {
  const fs::path copy = store_ / "VadriZelvo/dilekce.pdf.md";
  put(copy, "copy");
  // Written by hand: a rewrite would change these bytes.
  const std::string text = "{\"copies_cleaned\": true, \"download_dir\": \"" + store_.string() + "\"}";
  put(settings_file(), text);
  struct stat before {};
  ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
  cleanup_legacy_copies();
  EXPECT_EQ(slurp(copy), "copy");
  EXPECT_EQ(slurp(settings_file()), text);
  struct stat after {};
  ASSERT_EQ(::stat(settings_file().c_str(), &after), 0);
  // Comparing bytes is not enough: a save that writes a new file and renames it over the old one
  // could give the same text, but the inode would differ.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// No settings have been stored and the default folder is missing, yet the key has to be written,
// or each start would try again.
TEST_F(Cleanup, NothingToWalkStillMarksItDone) {
  ASSERT_FALSE(fs::exists(home() / "Downloads"));
  cleanup_legacy_copies();
  EXPECT_TRUE(load_settings().copies_cleaned);
}

TEST_F(Cleanup, StartUpHookRunsItOnAThreadOfItsOwn) {
  // These values are shared by the whole process, so they are cleared to keep an earlier test's
  // folders out of this start-up.
  for (FolderValue* f : {&log_dir_value(), &tools_dir_value(), &ocr_dir_value(), &metin_dir_value()})
    f->reset_for_testing();
  const fs::path copy = home() / "Downloads/Ali/VadriZelvo/dilekce.pdf.md";
  put(copy, "copy");
  setup_hook(h_->app_ref(), default_startup_hooks());
  // The work runs in the background, so the key is polled for up to ten seconds. The check after
  // it relies on the key being saved after the deletions; with the opposite order it could still
  // find the copy.
  EXPECT_TRUE(testing::eventually([&] { return load_settings().copies_cleaned; }, std::chrono::seconds(10),
                                  std::chrono::milliseconds(10)));
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
}  // namespace zelvo::app
