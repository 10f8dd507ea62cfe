// The attachment commands on real folders, files and symbolic links under a
// private home, with the scripted dialogs standing in for the native ones.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chats/session.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::Settings;
using settings::update_settings;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CallResult;
using testing::Harness;

constexpr std::string_view kOutside = "Bu klasör Vadri Zelvo evrak klasörünün içinde değil.";

class Attachments : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    h_ = std::make_unique<Harness>();
    store_ = home() / "Downloads";
    fs::create_directories(store_ / "Ali Veli" / "AVUKAT PORTAL" / "2024-1");
    testing::put(store_ / "evrak.pdf", "%PDF");
    fs::create_directories(home() / "Disari");
    testing::put(home() / "Disari" / "not.txt", "x");
    // A link inside the store pointing out of it, and one outside pointing in.
    fs::create_directory_symlink(home() / "Disari", store_ / "disari-bag");
    fs::create_directory_symlink(store_ / "Ali Veli", home() / "iceri-bag");
  }
  void TearDown() override {
    h_.reset();
    TempHome::TearDown();
  }
  Harness& h() { return *h_; }
  std::string in_store(const std::string& rel) const { return (store_ / rel).string(); }

  CallResult attach(const std::string& path, const std::string& tab = "t") {
    return h().invoke("chat_attach_path", {{"path", path}, {"tab", tab}});
  }
  CallResult drop(Json paths, const std::string& tab = "t") {
    return h().invoke("chat_attach_paths", {{"tab", tab}, {"paths", std::move(paths)}});
  }
  Json listed(const std::string& tab = "t") { return h().invoke("chat_folders", {{"tab", tab}}).value; }

  std::unique_ptr<Harness> h_;
  fs::path store_;
};

TEST_F(Attachments, AStoreFolderIsAttachedOnceHoweverItIsSpelled) {
  const std::string folder = in_store("Ali Veli");
  auto first = attach(folder);
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.value, Json::array({folder}));
  EXPECT_EQ(attach(folder + "/").value, Json::array({folder}));
  EXPECT_EQ(attach(in_store("Ali Veli//")).value, Json::array({folder}));
  // The store's root itself, and a folder reached through a link that points into the store.
  EXPECT_EQ(attach(store_.string()).value, Json::array({folder, store_.string()}));
  const std::string through_link = (home() / "iceri-bag" / "AVUKAT PORTAL").string();
  EXPECT_EQ(attach(through_link).value, Json::array({folder, store_.string(), through_link}));
}

TEST_F(Attachments, WhatIsNotAStoreFolderIsRefusedWithOneSentence) {
  for (const std::string& path : {in_store("disari-bag"),                 // a link out of the store
                                  in_store("disari-bag/../evrak.pdf"),    // a file
                                  in_store("evrak.pdf"), in_store("yok"), (home() / "Disari").string(),
                                  std::string(), std::string("Downloads"), std::string("/")}) {
    EXPECT_EQ(attach(path).error_text(), kOutside) << '"' << path << '"';
  }
  EXPECT_EQ(listed(), Json::array());

  // A store set in the settings replaces the Downloads folder.
  update_settings([&](Settings& s) { s.download_dir = (home() / "Disari").string(); });
  EXPECT_EQ(attach(in_store("Ali Veli")).error_text(), kOutside);
  EXPECT_TRUE(attach((home() / "Disari").string()).ok());
}

TEST_F(Attachments, DroppedItemsKeepOnlyExistingAbsolutePaths) {
  const std::string file = (home() / "Disari" / "not.txt").string();
  auto r = drop(Json::array({"Disari/not.txt", "", in_store("yok"), file, file, file + "/"}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json::array({file}));
  EXPECT_EQ(drop(Json::array({"Disari/not.txt", "", in_store("yok")})).error_text(),
            "Bırakılan dosya ya da klasör bulunamadı.");
  EXPECT_EQ(drop(Json::array()).error_text(), "Bırakılan dosya ya da klasör bulunamadı.");
  // A link is kept as given; any location will do.
  EXPECT_EQ(drop(Json::array({in_store("disari-bag")})).value, Json::array({file, in_store("disari-bag")}));
}

TEST_F(Attachments, PickedFilesOrAFolderAreAddedAndACancelChangesNothing) {
  auto& dialogs = h().app().dialogs_;
  const std::string file = in_store("evrak.pdf");
  dialogs.push_files({fs::path(file), fs::path("goreli.pdf"), fs::path()});
  auto files = h().invoke("chat_attach_folder", {{"tab", "t"}, {"files", true}});
  ASSERT_TRUE(files.ok()) << files.error_text();
  EXPECT_EQ(files.value, Json::array({file}));

  const std::string folder = (home() / "Disari").string();
  dialogs.push_folder(fs::path(folder));
  auto picked = h().invoke("chat_attach_folder", {{"tab", "t"}, {"files", false}});
  EXPECT_EQ(picked.value, Json::array({file, folder}));

  // Cancelled dialogs of both kinds; `files` absent and null mean the folder picker.
  EXPECT_EQ(h().invoke("chat_attach_folder", {{"tab", "t"}}).value, Json::array({file, folder}));
  EXPECT_EQ(h().invoke("chat_attach_folder", {{"tab", "t"}, {"files", nullptr}}).value, Json::array({file, folder}));
  EXPECT_EQ(h().invoke("chat_attach_folder", {{"tab", "t"}, {"files", true}}).value, Json::array({file, folder}));

  EXPECT_EQ(dialogs.titles(), (std::vector<std::string>{"Sohbete bağlanacak evraklar (birden çok seçebilirsiniz)",
                                                       "Sohbete bağlanacak evrak klasörü",
                                                       "Sohbete bağlanacak evrak klasörü",
                                                       "Sohbete bağlanacak evrak klasörü",
                                                       "Sohbete bağlanacak evraklar (birden çok seçebilirsiniz)"}));
  for (const auto& start : dialogs.starts()) EXPECT_EQ(start, std::optional<fs::path>(store_));
}

// The dialog is shown while a turn holds the tab; only the adding waits.
TEST_F(Attachments, TheDialogDoesNotWaitForTheTabsTurn) {
  auto& dialogs = h().app().dialogs_;
  std::promise<void> release;
  std::promise<void> held;
  std::thread turn([&] {
    auto session = chat_session_for_tab(h().state(), "t");
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  dialogs.push_folder(store_);
  auto attaching = std::async(std::launch::async, [&] { return h().invoke("chat_attach_folder", {{"tab", "t"}}); });
  EXPECT_TRUE(testing::eventually([&] { return !dialogs.titles().empty(); }));
  EXPECT_EQ(dialogs.titles().size(), 1u) << "the dialog was not shown during the turn";
  // The adding queues for the tab's session and stays there until the turn ends.
  const chats::SessionRef session = h().state().sessions.lock()->at("t");
  EXPECT_TRUE(testing::eventually([&] { return session->waiting() == 1; }));
  EXPECT_EQ(attaching.wait_for(0s), std::future_status::timeout);
  release.set_value();
  turn.join();
  EXPECT_EQ(attaching.get().value, Json::array({store_.string()}));
}

TEST_F(Attachments, ACaseFolderIsMadeWithItsSummaryAndAttached) {
  const Json label = {{"case", "2024/15 Esas"}, {"date", "01.02.2024"}, {"kind", "Dilekçe"},
                      {"owner", "Ayşe Yılmaz"}, {"info", "  Mahkeme: Ankara 3. Asliye\n"}};
  auto r = h().invoke("chat_attach_case", {{"source", "UYAP"}, {"label", label}, {"tab", "t"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r.value.size(), 1u);
  const fs::path folder = r.value[0].get<std::string>();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(folder.parent_path().parent_path().parent_path(), store_);
  EXPECT_EQ(testing::slurp(folder / "VadriZelvo" / "Dosya Bilgileri.md"), "  Mahkeme: Ankara 3. Asliye\n");

  // A summary of white space only: the folder, no summary.
  Json blank = label;
  blank["case"] = "2024/16 Esas";
  blank["info"] = "   ";
  auto b = h().invoke("chat_attach_case", {{"source", "UYAP"}, {"label", blank}, {"tab", "t"}});
  ASSERT_TRUE(b.ok()) << b.error_text();
  ASSERT_EQ(b.value.size(), 2u);
  const fs::path second = b.value[1].get<std::string>();
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_FALSE(fs::exists(second / "VadriZelvo" / "Dosya Bilgileri.md"));

  // The summary's place taken by a folder: the case folder stays, unattached.
  Json blocked = label;
  blocked["case"] = "2024/17 Esas";
  auto made = h().invoke("chat_attach_case", {{"source", "UYAP"}, {"label", Json{{"case", "2024/17 Esas"},
      {"date", "01.02.2024"}, {"kind", "Dilekçe"}, {"owner", "Ayşe Yılmaz"}}}, {"tab", "probe"}});
  ASSERT_TRUE(made.ok());
  const fs::path third = made.value[0].get<std::string>();
  fs::create_directories(third / "VadriZelvo" / "Dosya Bilgileri.md" / "x");
  auto failed = h().invoke("chat_attach_case", {{"source", "UYAP"}, {"label", blocked}, {"tab", "t"}});
  EXPECT_TRUE(failed.error_text().starts_with("Dosya Bilgileri.md yazılamadı: ")) << failed.error_text();
  EXPECT_EQ(listed().size(), 2u);

  // A case folder that cannot be made.
  Json other_owner = label;
  other_owner["owner"] = "Dosya Sahibi";
  testing::put(store_ / "Dosya Sahibi", "bir dosya, klasör değil");
  auto no_folder = h().invoke("chat_attach_case", {{"source", "UYAP"}, {"label", other_owner}, {"tab", "t"}});
  EXPECT_TRUE(no_folder.error_text().starts_with("Klasör oluşturulamadı: ")) << no_folder.error_text();
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(Attachments, DetachingTakesTheListedTextExactly) {
  const std::string folder = in_store("Ali Veli");
  ASSERT_TRUE(attach(folder).ok());
  ASSERT_TRUE(attach(store_.string()).ok());
  auto same = h().invoke("chat_detach_folder", {{"path", folder + "/"}, {"tab", "t"}});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value, Json::array({folder, store_.string()}));
  EXPECT_EQ(h().invoke("chat_detach_folder", {{"path", folder}, {"tab", "t"}}).value, Json::array({store_.string()}));
  EXPECT_EQ(h().invoke("chat_detach_folder", {{"path", "/yok"}, {"tab", "yeni"}}).value, Json::array());
  EXPECT_EQ(listed("hic"), Json::array());
  EXPECT_TRUE(h().state().sessions.lock()->contains("hic")) << "listing makes the tab's session";
}

TEST_F(Attachments, AreFilesTellsFilesFromOtherThingsAndMissingPaths) {
  auto r = h().invoke("are_files", {{"paths", Json::array({store_.string(), in_store("evrak.pdf"), in_store("yok"),
                                                           in_store("disari-bag"), "/dev/null", ""})}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.answered_on_main);
  EXPECT_EQ(r.value, Json::parse("[false,true,null,false,false,null]"));
  EXPECT_EQ(h().invoke("are_files", {{"paths", Json::array()}}).value, Json::array());
}

}  // namespace
}  // namespace zelvo::app
