// The UETS commands through the command layer against the fake service: the
// login and its keychain entries, the token's reconciliation, and downloads
// filed in the document store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_state.h"
#include "base/folders.h"
#include "background_reading.h"
#include "fakes/fake_uets.h"
#include "fakes/test_env.h"
#include "fakes/virtual_clock.h"
#include "harness/harness.h"
#include "uets/uets.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeUets;
using testing::Harness;
using testing::UetsFault;
using ::testing::StartsWith;
using Op = keychain::MemoryStore::Op;

// Fixture that runs commands through the harness while two places hold the session: the client's
// `bearer_token` in memory and the `uets_token` entry in the keychain. The helpers read and set
// the two separately, because most tests turn on how a command brings them back into agreement.
class UetsCommands : public testing::TempHome {
 protected:
  // The base class goes first because `root()` is needed for the folders. The folders are in place
  // before the harness is built, and `restart()` comes last because it puts its client into the
  // harness's state.
  void SetUp() override {
    TempHome::SetUp();
    // These values are reached through free functions rather than through the fixture, so they
    // outlive a test. They are reset here and again in TearDown, which keeps one test's temp paths
    // out of the next.
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    ocr_dir_value().set(root() / "ocr");
    metin_dir_value().set(root() / "metin");
    log_dir_value().set(root() / "log");
    fs::create_directories(root() / "log");
    h_ = std::make_unique<Harness>();
    restart();
  }
  void TearDown() override {
    // A queued document waits for the interface: let its reading end first.
    EXPECT_TRUE(testing::eventually(
        [&] {
          // The requests are dropped on every poll, not once, because a document still in the
          // queue may raise its request only after an earlier poll. The wait ends when the queue
          // is empty, or fails the test after 20 seconds.
          forget_interface_requests(h().state());
          return h().state().reading_queued.lock()->empty();
        },
        std::chrono::seconds(20)));
    // The harness goes before the folder values are reset and the temp home is removed, so the
    // application state never outlives the folders it was set up with.
    h_.reset();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    TempHome::TearDown();
  }

  // A fresh client, as after a restart of the application.
  void restart() {
    // Only the client is replaced. The keychain belongs to the harness and keeps its entries, so
    // after this call a token can come only from the keychain or from `set_token`.
    auto rest = uets_web_client();
    ASSERT_TRUE(rest.has_value());
    auto client = std::make_shared<uets::UetsClient>(fake.api_base(), std::move(*rest));
    // The clock is set before the client is put into the shared state, so no command can meet this
    // client with another clock.
    client->clock = clock;
    *h().state().uets_client.lock() = client;
  }
  Harness& h() { return *h_; }
  keychain::MemoryStore& keys() { return h().keychain(); }
  // Reads the client's memory only. What the keychain holds is checked with
  // `keys().raw("uets_token")`, and the two can differ, as after a failed write.
  std::optional<std::string> token() { return (*h().state().uets_client.lock())->bearer_token; }
  // Gives the client a session without a login and leaves the keychain alone, so tests that need a
  // stored token as well must add it with `put_raw`.
  void set_token(std::optional<std::string> t) { (*h().state().uets_client.lock())->bearer_token = std::move(t); }

  // The default password is the one the fake service knows, so a plain `verify()` is a login that
  // succeeds unless a test has arranged a fault.
  testing::CallResult verify(std::string password = "parola") {
    return h().invoke("uets_verify", Json{{"tckn", fake.tckn}, {"password", password}, {"code", fake.code}});
  }
  // Accounts of the attempted keychain writes, in call order. The list comes from the call log,
  // not from the stored entries, so a write that was made to fail is in it too.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const auto& [op, account] : keys().calls())
      if (op == Op::write) out.push_back(account);
    return out;
  }
  // Anything but a JSON `true` counts as false, and a failing command is reported as a test
  // failure here. Tests that expect an error therefore invoke `uets_status` directly.
  bool status() {
    auto r = h().invoke("uets_status");
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value == Json(true);
  }
  // The label alone names the stored file: `2024/77 Esas` becomes the folder `2024-77 Esas`, and
  // `05.06.2024` with `Tebligat` becomes `05-06-2024 Tebligat` plus an extension.
  Json label(std::string case_name = "2024/77 Esas") {
    return Json{{"case", std::move(case_name)}, {"date", "05.06.2024"}, {"kind", "Tebligat"}};
  }
  testing::CallResult download(std::string message, std::string part, Json l) {
    return h().invoke("uets_download", Json{{"messageId", message}, {"partId", part}, {"label", l}});
  }
  // Every regular file under the downloads folder.
  std::vector<fs::path> stored_files() {
    // With the error code, a missing Downloads folder gives an end iterator instead of an
    // exception, so the result is an empty list. Tests that expect no download at all rely on
    // this.
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home() / "Downloads", ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path());
    return out;
  }

  FakeUets fake;
  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  std::unique_ptr<Harness> h_;
};

// Follows a login from the code request to the logout. The keychain must stay untouched until the
// code has been verified.
TEST_F(UetsCommands, LoginStoresTheEntriesInOrderAfterSettingTheToken) {
  auto challenge = h().invoke("uets_request_code", Json{{"tckn", fake.tckn}, {"password", fake.password}});
  ASSERT_TRUE(challenge.ok()) << challenge.error_text();
  EXPECT_EQ(challenge.value.dump(), R"({"message":"Kod gönderildi.","mobile":"5** *** ** 12","email":"a***@b.com"})");
  EXPECT_TRUE(keys().calls().empty());
  EXPECT_FALSE(token());

  auto r = verify();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(r.value.is_null());
  // The token is written last, so a login that stops at an earlier write leaves no token entry
  // behind.
  EXPECT_EQ(writes(), (std::vector<std::string>{"uets_tckn", "uets_password", "uets_token"}));
  EXPECT_EQ(keys().raw("uets_tckn"), fake.tckn);
  EXPECT_EQ(keys().raw("uets_password"), fake.password);
  EXPECT_EQ(keys().raw("uets_token"), fake.token);
  EXPECT_EQ(token(), fake.token);
  EXPECT_TRUE(status());

  // Neither secret reaches a file of the home or the log folder.
  fake.set_attachment("7", "1", testing::generated_attachment(10'000));
  // The download comes before the logout because it needs the session, and it puts files on the
  // disk for the search below to look through.
  ASSERT_TRUE(download("7", "1", label()).ok());
  ASSERT_TRUE(h().invoke("uets_logout").ok());
  // The count keeps the search honest: over an empty tree the loop would pass without checking
  // anything. The download alone accounts for two files, the document and its table.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = testing::slurp(entry.path());
    EXPECT_EQ(text.find(fake.token), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("parola"), std::string::npos) << entry.path();
  }
  EXPECT_GE(files, 2u);
}

// The three writes are not undone as a group. When the second fails, the first entry stays, the
// third is never tried and the command reports the keychain's error.
TEST_F(UetsCommands, AFailingSecondWriteEndsTheLoginAndTheClientKeepsTheToken) {
  keys().fail(Op::write, "uets_password", "dolu");
  auto r = verify();
  EXPECT_EQ(r.error_text(), "Anahtar zincirine yazılamadı: dolu");
  EXPECT_EQ(writes(), (std::vector<std::string>{"uets_tckn", "uets_password"}));
  EXPECT_EQ(keys().raw("uets_tckn"), fake.tckn);
  EXPECT_FALSE(keys().raw("uets_password"));
  EXPECT_FALSE(keys().raw("uets_token"));
  // The client receives its token before the first keychain write, so the session works in memory
  // although the login ended with an error.
  EXPECT_EQ(token(), fake.token);
}

// A missing `access_token` and an empty one are treated alike. The reply is judged before anything
// is changed, so neither the keychain nor the token already in the client is touched.
TEST_F(UetsCommands, AReplyWithoutATokenStoresNothingAndKeepsTheEarlierOne) {
  set_token("eski");
  for (const char* reply : {"{}", R"({"access_token":""})"}) {
    fake.verify_json = reply;
    EXPECT_EQ(verify().error_text(), uets::unexpected_reply_sentence) << reply;
  }
  EXPECT_TRUE(keys().calls().empty());
  EXPECT_EQ(token(), "eski");
}

// An empty password makes both commands look in the keychain. The test separates three outcomes:
// no entry, an entry that cannot be read, and an entry that is used.
TEST_F(UetsCommands, AnEmptyPasswordStandsForTheStoredOne) {
  for (const char* command : {"uets_request_code", "uets_verify"}) {
    SCOPED_TRACE(command);
    const Json args{{"tckn", fake.tckn}, {"password", ""}, {"code", fake.code}};
    // Without a stored password the error is the one for a missing argument. The command's name
    // fills both places of `{0}`, as in "for command `uets_verify`: command uets_verify missing
    // required key password".
    auto none = h().invoke(command, args);
    EXPECT_EQ(none.error_text(), fmt::format("invalid args `password` for command `{0}`: command {0} missing "
                                             "required key password",
                                             command));
    EXPECT_EQ(fake.request_count(), 0u);

    // A keychain that refuses to be read gives its own error and is not taken for a missing entry.
    // In both cases the command ends before any request is sent.
    keys().fail(Op::read, "uets_password", "kilitli");
    EXPECT_EQ(h().invoke(command, args).error_text(), "Anahtar zincirinden okunamadı: kilitli");
    // Passing `nullopt` lifts the fault. Otherwise the second command would meet it in its first
    // check, and the successful login after the loop could not read the entry.
    keys().fail(Op::read, "uets_password", std::nullopt);
    EXPECT_EQ(fake.request_count(), 0u);
  }
  keys().put_raw("uets_password", fake.password);
  auto r = h().invoke("uets_verify", Json{{"tckn", fake.tckn}, {"password", ""}, {"code", fake.code}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(fake.request_count(), 1u);
  // The body carries the stored password in place of the empty one that was passed in.
  EXPECT_EQ(fake.requests()[0].body, R"({"ext_id":"12345678901","password":"parola","validation_code":"654321"})");
}

// The status is answered from the client or the keychain and never asks the service, which the
// request count of zero confirms.
TEST_F(UetsCommands, StatusLoadsAStoredTokenWithoutARequest) {
  EXPECT_FALSE(status());
  keys().put_raw("uets_token", fake.token);
  // The new client starts without a token, so the `true` that follows can only come from the
  // keychain entry.
  restart();
  EXPECT_TRUE(status());
  EXPECT_EQ(fake.request_count(), 0u);
  fake.set_folders(Json::array({{{"id", "gelen"}}}));
  // This succeeds only because `uets_status` has put the stored token into the client. A data
  // command that finds no token in the client removes the stored one and reports an expired
  // session.
  auto folders = h().invoke("uets_folders");
  ASSERT_TRUE(folders.ok()) << folders.error_text();
  EXPECT_EQ(folders.value.dump(), R"([{"id":"gelen"}])");

  restart();
  // An unreadable entry is an error, not a `false`, so a locked keychain does not pass for a
  // logged-out user.
  keys().fail(Op::read, "uets_token", "kilitli");
  EXPECT_EQ(h().invoke("uets_status").error_text(), "Anahtar zincirinden okunamadı: kilitli");
}

// Logout clears the token in the client and in the keychain but leaves the number and password, so
// a later login can still send an empty password.
TEST_F(UetsCommands, LogoutKeepsTheLogin) {
  ASSERT_TRUE(verify().ok());
  auto r = h().invoke("uets_logout");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_FALSE(token());
  EXPECT_FALSE(status());
  EXPECT_FALSE(keys().raw("uets_token"));
  EXPECT_EQ(keys().raw("uets_tckn"), fake.tckn);
  EXPECT_EQ(keys().raw("uets_password"), fake.password);

  // The entry is already gone at this point, yet the error appears: logout attempts the deletion
  // without first checking that there is something to delete.
  keys().fail(Op::remove, "uets_token", "kilitli");
  EXPECT_EQ(h().invoke("uets_logout").error_text(), "Anahtar zincirinden silinemedi: kilitli");
}

// The evidence is an optional part of the message: a 401 on it does not fail the command. It does
// end the session, so the client drops its token and the stored one is removed to match.
TEST_F(UetsCommands, A401OnTheEvidenceNullsItAndRemovesTheStoredToken) {
  ASSERT_TRUE(verify().ok());
  fake.fault(UetsFault::of(UetsFault::Kind::unauthorized), 1, "/v1/messages/7/evidence");
  auto r = h().invoke("uets_message", Json{{"messageId", "7"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value["parts"]["id"], "7");
  // The key is checked first because `operator[]` on a non-const JSON object inserts a null for a
  // missing key. The null check alone would then pass without any `evidence` in the reply.
  EXPECT_TRUE(r.value.contains("evidence"));
  EXPECT_TRUE(r.value["evidence"].is_null());
  EXPECT_FALSE(token());
  EXPECT_FALSE(keys().raw("uets_token"));
  EXPECT_FALSE(status());
}

// The same 401 as in the test before, but now the stored token cannot be removed. The message that
// was fetched is given up for the keychain's error, and the entry stays where it was.
TEST_F(UetsCommands, AFailedReconcilingDeletionReplacesASuccess) {
  ASSERT_TRUE(verify().ok());
  fake.fault(UetsFault::of(UetsFault::Kind::unauthorized), 1, "/v1/messages/7/evidence");
  keys().fail(Op::remove, "uets_token", "kilitli");
  EXPECT_EQ(h().invoke("uets_message", Json{{"messageId", "7"}}).error_text(),
            "Anahtar zincirinden silinemedi: kilitli");
  EXPECT_EQ(keys().raw("uets_token"), fake.token);
}

// The client has no token in any of these cases, so each command must remove the stored one,
// whatever error it ends with itself.
TEST_F(UetsCommands, DataCommandsWithoutATokenRemoveTheStoredOne) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // The ids are checked before the session: `.` and `a/b` give the invalid id sentence although
  // there is no token either, while a well-formed id reaches the expired session.
  const Case cases[] = {
      {"uets_folders", Json::object(), std::string(uets::session_expired_sentence)},
      {"uets_messages", Json{{"folderId", "F"}, {"total", 0}}, std::string(uets::session_expired_sentence)},
      {"uets_message", Json{{"messageId", "7"}}, std::string(uets::session_expired_sentence)},
      {"uets_message", Json{{"messageId", "."}}, std::string(uets::invalid_id_sentence)},
      {"uets_download", Json{{"messageId", "7"}, {"partId", "a/b"}, {"label", label()}},
       std::string(uets::invalid_id_sentence)},
      {"uets_download", Json{{"messageId", "7"}, {"partId", "1"}, {"label", label()}},
       std::string(uets::session_expired_sentence)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The entry is put back for each case because the command before has removed it.
    keys().put_raw("uets_token", "saklı");
    EXPECT_EQ(h().invoke(c.command, c.args).error_text(), c.error);
    EXPECT_FALSE(keys().raw("uets_token"));
  }
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_TRUE(stored_files().empty());
}

// A folder of 301 messages comes back as one list put together from two requests. A negative total
// is refused as an invalid argument that names `total`.
TEST_F(UetsCommands, MessagesPageThroughTheFolder) {
  set_token(fake.token);
  fake.set_messages("F", 301);
  auto r = h().invoke("uets_messages", Json{{"folderId", "F"}, {"total", 301}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value.size(), 301u);
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_THAT(h().invoke("uets_messages", Json{{"folderId", "F"}, {"total", -1}}).error_text(),
              StartsWith("invalid args `total` for command `uets_messages`"));
}

// Follows one attachment from the service to its place in the store, the table beside it and the
// background reader, and then downloads it a second time.
TEST_F(UetsCommands, ADownloadIsFiledWholeAndQueuedOnce) {
  set_token(fake.token);
  constexpr std::uint64_t size = 3'000'000;
  fake.set_attachment("7", "1", testing::generated_attachment(size));
  auto r = download("7", "1", label());
  ASSERT_TRUE(r.ok()) << r.error_text();
  const fs::path stored = home() / "Downloads" / "AVUKAT" / "UETS" / "2024-77 Esas" / "05-06-2024 Tebligat.pdf";
  EXPECT_EQ(r.value, stored.string());
  // The whole content is compared with the generated bytes, so a lost, repeated or misplaced piece
  // of the 3,000,000 bytes would show.
  EXPECT_EQ(testing::slurp(stored), testing::attachment_bytes(0, size));
  EXPECT_TRUE(testing::slurp(stored.parent_path() / "VadriZelvo" / "Evraklar.md").find(stored.string()) !=
              std::string::npos);
  // The background reader got that one path: the broken PDF goes to the interface's reader.
  ASSERT_TRUE(testing::eventually([&] { return h().state().pdf_requests.lock()->size() == 1; }));
  // The request must name the stored file itself, not a temporary one used during the download.
  EXPECT_EQ(h().state().pdf_requests.lock()->begin()->second, stored);

  // The same attachment again finds the stored file.
  auto again = download("7", "1", label());
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(again.value, stored.string());
  EXPECT_EQ(stored_files().size(), 2u);  // the document and its table
}

// The bytes are plain text, so they do not point to a document format, and the extension has to
// come from the content type. Without a type it is `.bin`, and a parameter such as `; name=x` is
// ignored.
TEST_F(UetsCommands, TheContentTypeDecidesWhenNothingElseDoes) {
  set_token(fake.token);
  struct Case {
    std::optional<std::string> type;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "05-06-2024 Tebligat.bin"},
      {"application/pdf; name=x", "05-06-2024 Tebligat.pdf"},
      {"image/tiff", "05-06-2024 Tebligat.tif"},
  };
  int n = 0;
  for (const auto& c : cases) {
    testing::UetsAttachment a;
    a.bytes = "merhaba dünya";
    a.content_type = c.type;
    fake.set_attachment("7", "1", a);
    // Each case gets a folder of its own, `Dosya 1` to `Dosya 3`. The bytes are the same each
    // time, and in a shared folder an earlier file could be found again instead of a new one being
    // named.
    const std::string case_name = "Dosya " + std::to_string(++n);
    auto r = download("7", "1", label(case_name));
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(fs::path(r.value.get<std::string>()).filename(), c.name);
  }
}

// The connection closes after 600,000 of 2,000,000 bytes. The part already received must not stay
// under the downloads folder, and the token survives because a broken transfer says nothing about
// the session.
TEST_F(UetsCommands, ABodyThatBreaksOffLeavesNoFile) {
  set_token(fake.token);
  testing::UetsAttachment a = testing::generated_attachment(2'000'000);
  a.close_after = 600'000;
  fake.set_attachment("7", "1", a);
  auto r = download("7", "1", label());
  EXPECT_THAT(r.error_text(), StartsWith("Tebligat eki indirilemedi: "));
  EXPECT_TRUE(stored_files().empty());
  EXPECT_EQ(token(), fake.token);

  fake.fault(UetsFault::of(UetsFault::Kind::unauthorized), 1, "/v1/messages/7/parts");
  // `set_token` filled only the client, so the keychain needs an entry here. Without it, the check
  // that the 401 removes the stored token would pass with nothing to remove.
  keys().put_raw("uets_token", fake.token);
  EXPECT_EQ(download("7", "1", label()).error_text(), uets::session_expired_sentence);
  EXPECT_FALSE(keys().raw("uets_token"));
  EXPECT_TRUE(stored_files().empty());
}

}  // namespace
}  // namespace zelvo::app
