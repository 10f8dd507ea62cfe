// check_update and install_update against a loopback release feed, with
// releases signed in the test by the real minisign program and installed into
// a versions/current layout in a temp folder.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "core/updater/kit.h"
#include "fakes/loopback_server.h"
#include "harness/harness.h"
#include "updater/updater.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// `check_update` puts its prefix before feed and setup failures alike. `install_update` returns
// those bare and uses its own prefix only for what goes wrong once a release has been found.
constexpr std::string_view check_failed = "Güncelleme denetlenemedi: ";
constexpr std::string_view install_failed = "Güncelleme kurulamadı: ";

// Fixture with a loopback server for feed and archives, two key pairs and an installation of
// 1.0.0. Tests change what is served with `publish` or `serve_feed` and how the updater is set up
// with `configure`, then invoke the two commands.
class UpdateCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    key_ = testing::make_key_pair(root() / "keys/ours");
    other_ = testing::make_key_pair(root() / "keys/other");
    prefix_ = root() / "opt/vadri-zelvo";
    program_ = testing::make_installation(prefix_, "1.0.0");
    h_ = std::make_unique<testing::Harness>();
    // This is the version that releases are compared with. It stays at 1.0.0 for the whole test,
    // also after an install, because the restart is only recorded and the harness keeps running.
    h_->app().version_ = "1.0.0";
    server_.on("GET", "/desktop/latest.json", [this](const testing::RawRequest&, testing::Exchange& ex) {
      // The server answers while a test may be changing the feed, so both handlers and the
      // functions that alter the served data take the same mutex.
      std::lock_guard lock(m_);
      if (feed_status_ != 200) ex.reply(feed_status_, feed_);
      else ex.reply_json(200, feed_);
    });
    // An archive that is not in `files_` answers 404. A release published with `serve = false`
    // uses this, as does the endpoint that fails on purpose in the test with two endpoints.
    server_.on("GET", "/files/*", [this](const testing::RawRequest& req, testing::Exchange& ex) {
      std::lock_guard lock(m_);
      const auto it = files_.find(req.path);
      if (it == files_.end()) ex.reply(404, "not found");
      else ex.reply(200, it->second, {{"Content-Type", "application/gzip"}});
    });
    configure();
  }
  void TearDown() override {
    // The configuration is global and its restart function captures this fixture, so it is cleared
    // before the fixture goes away.
    updater::set_config({});
    h_.reset();
    TempHome::TearDown();
  }

  // Each call starts from a new default configuration, so a change made through `adjust` lasts
  // only until the next call. `configure()` with no argument therefore restores the working setup.
  void configure(std::function<void(updater::Config&)> adjust = {}) {
    updater::Config c;
    c.endpoints = {server_.url("/desktop/latest.json")};
    c.pubkey = key_.configured();
    c.program = program_;
    // Stands in for starting the new program: it records the path and runs nothing. The path is
    // recorded before the error is considered, so a failed start is counted as well.
    c.restart = [this](const fs::path& program) -> Result<void> {
      std::lock_guard lock(m_);
      restarts_.push_back(program);
      if (!restart_error_.empty()) return fail(restart_error_);
      return {};
    };
    // The adjustment runs last, so that it can replace any of the defaults above.
    if (adjust) adjust(c);
    updater::set_config(std::move(c));
  }

  // Where the feed carries the url and signature: beside `version`, or under `platforms` in an
  // entry for the target.
  enum class Form { top_level, platforms };
  // The defaults describe a good 1.1.0 release, so a test names only what differs. A null `signer`
  // means the key the updater is configured with.
  struct Publish {
    std::string version = "1.1.0";
    Json entries = nullptr;  // null: a good release of `version`
    const testing::KeyPair* signer = nullptr;
    bool legacy = false;
    Form form = Form::platforms;
    bool tamper = false;  // a byte of the served archive differs from the signed one
    bool serve = true;    // false: the download answers 404
  };
  // Builds, signs and serves a release and names it in the feed.
  void publish(Publish p) {
    const fs::path file = root() / "release" / ("zelvo-" + p.version + ".tar.gz");
    fs::create_directories(file.parent_path());
    testing::make_tarball(file, p.entries.is_null() ? testing::good_release_entries(p.version) : p.entries);
    // The signature is made over the untouched file on disk. Tampering happens afterwards and only
    // in the copy that is served, so the two really disagree.
    const std::string signature = testing::sign_file(p.signer ? *p.signer : key_, file, p.legacy);
    std::string bytes = slurp(file);
    // Flipping one bit of the middle byte always changes it and keeps the length, so only a check
    // of the content can notice.
    if (p.tamper) bytes[bytes.size() / 2] ^= 0x20;
    const std::string path = "/files/zelvo-" + p.version + ".tar.gz";
    const Json download = {{"url", server_.url(path)}, {"signature", signature}};
    Json feed = {{"version", p.version}, {"notes", "Yeni sürüm"}, {"pub_date", "2025-06-01T10:00:00Z"}};
    // The platforms form also lists a `darwin-aarch64` entry whose signature is just `x`, so the
    // client has to choose its entry by target.
    if (p.form == Form::top_level) feed.update(download);
    else feed["platforms"] = {{"darwin-aarch64", {{"url", server_.url("/files/mac")}, {"signature", "x"}}},
                              {updater::default_target(), download}};
    // The slow work of packing and signing is done before the lock is taken. Feed and archive then
    // change together, so no request sees the new feed without its file.
    std::lock_guard lock(m_);
    feed_ = dump_json(feed);
    feed_status_ = 200;
    // With `serve` off the path is erased, not just left out, because an earlier `publish` of the
    // same version may have put an archive there.
    if (p.serve) files_[path] = bytes;
    else files_.erase(path);
  }
  void serve_feed(int status, std::string body) {
    std::lock_guard lock(m_);
    feed_status_ = status;
    feed_ = std::move(body);
  }
  // Counts requests below `/files/`, including those answered with 404. Zero thus means that a
  // download was not even tried.
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path.starts_with("/files/");
    return n;
  }
  std::vector<fs::path> restarts() {
    std::lock_guard lock(m_);
    return restarts_;
  }

  testing::Harness& h() { return *h_; }

  testing::KeyPair key_, other_;
  fs::path prefix_, program_;
  std::unique_ptr<testing::Harness> h_;
  testing::LoopbackServer server_;
  std::mutex m_;
  int feed_status_ = 200;
  // Until a test publishes something, the feed names the running version, which is no update.
  std::string feed_ = R"({"version":"1.0.0"})";
  std::map<std::string, std::string> files_;
  std::vector<fs::path> restarts_;
  // Empty lets the recorded restart succeed; any other text becomes the error of starting the new
  // program.
  std::string restart_error_;
};

// Compares several versions with the running 1.0.0. Build metadata does not make a version newer,
// `1.0.0-rc.1` comes before `1.0.0`, `1.0.1-beta.2` comes after it, and the `v` of `v2.0.0` is
// dropped from the answer.
TEST_F(UpdateCommands, OnlyANewerVersionIsOfferedOrDownloaded) {
  struct Case {
    const char* version;
    Json check;
  };
  const Case cases[] = {{"1.0.0", nullptr},        {"1.0.0+rebuild", nullptr}, {"0.9.9", nullptr},
                        {"1.0.0-rc.1", nullptr},   {"1.0.1-beta.2", "1.0.1-beta.2"}, {"v2.0.0", "2.0.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    publish({.version = c.version});
    auto r = h().invoke("check_update");
    ASSERT_EQ(r.kind, testing::CallResult::Kind::value) << r.error_text();
    EXPECT_EQ(r.value, c.check);
    // Only the versions that are not newer go on to `install_update`. For the other two it would
    // fetch the archive and break the count of zero downloads below.
    if (c.check.is_null()) {
      r = h().invoke("install_update");
      ASSERT_EQ(r.kind, testing::CallResult::Kind::value) << r.error_text();
      EXPECT_TRUE(r.value.is_null());
    }
  }
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(restarts().empty());
  // A feed that answers 204 has no update either.
  serve_feed(204, "");
  auto r = h().invoke("check_update");
  ASSERT_EQ(r.kind, testing::CallResult::Kind::value) << r.error_text();
  EXPECT_TRUE(r.value.is_null());
  // The feed is asked for JSON.
  EXPECT_EQ(server_.requests().front().header("Accept"), "application/json");
}

// Covers both signature formats in both feed forms. The four releases, 1.1.1 to 1.1.4, go into the
// same installation one after another, so each one also has to move a `current` link that an
// earlier update has set.
TEST_F(UpdateCommands, SignedReleaseIsInstalledAndTheNewProgramStarted) {
  struct Case {
    const char* what;
    bool legacy;
    Form form;
  };
  const Case cases[] = {{"minisign -S, platforms", false, Form::platforms},
                        {"minisign -S -l, top level", true, Form::top_level},
                        {"minisign -S -l, platforms", true, Form::platforms},
                        {"minisign -S, top level", false, Form::top_level}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string version = "1.1." + std::to_string(++n);
    publish({.version = version, .legacy = c.legacy, .form = c.form});
    auto r = h().invoke("install_update");
    ASSERT_EQ(r.kind, testing::CallResult::Kind::value) << r.error_text();
    // The restart receives a resolved path, so the expected folder is resolved too. Otherwise the
    // comparison would fail wherever the temp folder is reached through a link.
    const fs::path folder = fs::canonical(prefix_) / "versions" / version;
    ASSERT_FALSE(restarts().empty());
    EXPECT_EQ(restarts().back(), folder / "bin/vadri-zelvo");
    // The link's target is relative, for example `versions/1.1.1`, so it does not depend on where
    // the prefix lies.
    EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions") / version);
    EXPECT_EQ(testing::run_ok({(prefix_ / "current/bin/vadri-zelvo").string()}), version + "\n");
    EXPECT_EQ(slurp(prefix_ / "current/share/zelvo/latest"), version);
    // The running version's folder is untouched.
    EXPECT_EQ(slurp(prefix_ / "versions/1.0.0/share/zelvo/VERSION"), "1.0.0");
  }
  EXPECT_EQ(restarts().size(), 4u);
  const auto reqs = server_.requests();
  // The first archive request is searched for because feed requests are in the same list, and
  // those ask for JSON instead.
  const auto download = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path.starts_with("/files/"); });
  ASSERT_NE(download, reqs.end());
  EXPECT_EQ(download->header("Accept"), "application/octet-stream");
}

// Each release here is newer and would be installed but for one defect. The error must name that
// defect, and the installation must look as it did before.
TEST_F(UpdateCommands, FailedDownloadOrBadSignatureLeavesTheInstallationUntouched) {
  struct Case {
    const char* what;
    Publish publish;
    const char* reason;
  };
  // The reasons are matched as parts of the message, since some messages go on with details such
  // as key names. The archive with `../x` is signed with the configured key, so it passes the
  // signature check and is refused for its content.
  const Case cases[] = {
      {"download 404", {.serve = false}, "Download request failed with status: 404 Not Found"},
      {"another key", {.signer = &other_}, "the update's signature is not valid: the signature was made with the key "},
      {"another key, legacy", {.signer = &other_, .legacy = true}, "not with the configured key "},
      {"tampered bytes", {.tamper = true}, "the update's signature is not valid: the signature does not match the file"},
      {"tampered bytes, legacy", {.legacy = true, .tamper = true}, "the signature does not match the file"},
      {"archive with ../x",
       {.entries = Json::array({{{"name", "bin/vadri-zelvo"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}},
                                {{"name", "../x"}, {"data", "planted"}}})},
       "the update archive holds a name that leaves its folder: ../x"},
  };
  // Taken once, before the first case, so anything that one case leaves behind under `opt` also
  // fails the comparison.
  const auto before = testing::snapshot(root() / "opt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.publish);
    auto r = h().invoke("install_update");
    ASSERT_EQ(r.kind, testing::CallResult::Kind::error);
    EXPECT_TRUE(r.error_text().starts_with(install_failed)) << r.error_text();
    EXPECT_NE(r.error_text().find(c.reason), std::string::npos) << r.error_text();
    EXPECT_EQ(testing::snapshot(root() / "opt"), before);
    EXPECT_FALSE(fs::exists(root() / "opt/vadri-zelvo/x"));
    EXPECT_FALSE(fs::exists(root() / "opt/x"));
  }
  EXPECT_TRUE(restarts().empty());
}

// Here the download and signature are good and the failure comes at the very last step, after the
// new version has been put in place. The rollback has to undo that as well.
TEST_F(UpdateCommands, NewProgramThatCannotStartIsRolledBack) {
  publish({});
  const auto before = testing::snapshot(root() / "opt");
  restart_error_ = "Exec format error";
  auto r = h().invoke("install_update");
  ASSERT_EQ(r.kind, testing::CallResult::Kind::error);
  EXPECT_EQ(r.error_text(), std::string(install_failed) + "the new version could not be started: Exec format error");
  // The start is tried exactly once; the failure leads to the rollback and not to another attempt.
  EXPECT_EQ(restarts().size(), 1u);
  // The snapshot covers the whole `opt` tree, so the `versions/current` layout must be back as it
  // was, with nothing of 1.1.0 left over.
  EXPECT_EQ(testing::snapshot(root() / "opt"), before);
}

// A good release is published first, so the feed is the only thing that can stop the commands.
// Both report the same reason, with the prefix for the check and without it for the install.
TEST_F(UpdateCommands, UnreadableFeedFailsTheCheckWithItsPrefixAndTheInstallWithout) {
  publish({});
  std::string dead_url;
  {
    // A server that lived for a moment supplies an address on this machine whose port has been
    // closed again, so the connection fails without leaving the loopback.
    testing::LoopbackServer gone;
    dead_url = gone.url("/desktop/latest.json");
  }  // closed: nothing listens on that port any more
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* reason;
  };
  // The cases build on one another and must run in this order. The second calls `configure()` to
  // undo the dead endpoint of the first, and the last two keep that setup and change only the
  // feed.
  const Case cases[] = {
      {"unreachable", [&] { configure([&](updater::Config& c) { c.endpoints = {dead_url}; }); },
       "error sending request for url (http://127.0.0.1:"},
      {"status 500", [&] { configure(); serve_feed(500, "oops"); },
       "Could not fetch a valid release JSON from the remote: status 500 Internal Server Error"},
      {"not JSON", [&] { serve_feed(200, "{\"version\":"); }, "the release feed is not valid JSON: "},
      {"no version", [&] { serve_feed(200, "{\"notes\":\"x\"}"); }, "the release feed has no `version`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto r = h().invoke("check_update");
    ASSERT_EQ(r.kind, testing::CallResult::Kind::error);
    EXPECT_TRUE(r.error_text().starts_with(std::string(check_failed) + c.reason)) << r.error_text();
    r = h().invoke("install_update");
    ASSERT_EQ(r.kind, testing::CallResult::Kind::error);
    EXPECT_TRUE(r.error_text().starts_with(c.reason)) << r.error_text();
  }
  EXPECT_EQ(downloads(), 0u);
}

// The first endpoint lies under `/files/` with nothing stored there, so it answers 404. The check
// moves on to the second, the working feed from the defaults, instead of reporting that failure.
TEST_F(UpdateCommands, SecondEndpointAnswersWhenTheFirstFails) {
  publish({.version = "1.2.0"});
  configure([&](updater::Config& c) { c.endpoints.insert(c.endpoints.begin(), server_.url("/files/no-feed")); });
  auto r = h().invoke("check_update");
  ASSERT_EQ(r.kind, testing::CallResult::Kind::value) << r.error_text();
  EXPECT_EQ(r.value, "1.2.0");
}

// The layout is checked before the archive is fetched, so the refusal costs no download and
// changes nothing in the build tree. The check depends only on the feed and still offers 1.1.0.
TEST_F(UpdateCommands, ProgramOutsideTheLayoutIsNotUpdated) {
  // As when run from the build tree: no versions/current around the program.
  const fs::path build_program = root() / "build/app/vadri-zelvo";
  testing::put(build_program, "#!/bin/sh\n");
  configure([&](updater::Config& c) { c.program = build_program; });
  publish({});
  const auto before = testing::snapshot(root() / "build");
  auto r = h().invoke("install_update");
  ASSERT_EQ(r.kind, testing::CallResult::Kind::error);
  // The message holds the resolved path of the program, so the expected text is built from the
  // canonical form.
  EXPECT_EQ(r.error_text(), std::string(install_failed) + "the program " + fs::canonical(build_program).string() +
                                " is not installed in a versions/current layout");
  EXPECT_EQ(testing::snapshot(root() / "build"), before);
  EXPECT_EQ(downloads(), 0u);
  // The check itself still works.
  r = h().invoke("check_update");
  EXPECT_EQ(r.value, "1.1.0");
}

TEST_F(UpdateCommands, SystemPackageIsLeftToThePackageManager) {
  // A program under /usr outside a versions/current layout, as the Debian
  // package installs it (any program of the system stands in for it).
  publish({});
  // Both commands give the same sentence without a prefix, and they decide from the program's path
  // alone: the feed gets no request although a newer release is published.
  configure([](updater::Config& c) { c.program = "/usr/bin/env"; });
  const std::string sentence = "Bu kurulum bir sistem paketiyle yapılmış; yeni sürümü paket yöneticisiyle kurun.";
  for (const char* command : {"check_update", "install_update"}) {
    SCOPED_TRACE(command);
    const auto r = h().invoke(command);
    ASSERT_EQ(r.kind, testing::CallResult::Kind::error);
    EXPECT_EQ(r.error_text(), sentence);
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(restarts().empty());
}

// A build made without the update key says plainly that it does not update
// itself, and asks the feed nothing.
TEST_F(UpdateCommands, BuildWithoutTheUpdateKeyDoesNotUpdateItself) {
  publish({});
  const std::string sentence =
      "Bu derleme kendini güncellemez: güncellemeleri doğrulayan imza anahtarı olmadan derlenmiş. Yeni sürümü, bu "
      "sürümü edindiğiniz yerden kurun.";
  // A key of spaces and line ends counts as no key, just like an empty one. Both are kept apart
  // from a key that is present but unusable, which gives a different error.
  for (const char* key : {"", "  \n"}) {
    configure([&](updater::Config& c) { c.pubkey = key; });
    for (const char* command : {"check_update", "install_update"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(h().invoke(command).error_text(), sentence);
    }
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(restarts().empty());
}

// Two faulty configurations, an unusable key and an endpoint without https. Both are found while
// the updater is being set up, so the server sees no request.
TEST_F(UpdateCommands, UpdaterThatCannotBeSetUpFailsTheCheckWithItsPrefixAndTheInstallWithout) {
  publish({});
  configure([](updater::Config& c) { c.pubkey = "YmlyIGFuYWh0YXIgZGXEn2ls"; });
  const std::string bad_key = "güncellemelerin imza anahtarı kullanılamıyor: anahtar bir Ed25519 minisign anahtarı değil";
  EXPECT_EQ(h().invoke("check_update").error_text(), std::string(check_failed) + bad_key);
  // The install gives the bare reason, as it does for an unreadable feed, because no release has
  // been found yet.
  EXPECT_EQ(h().invoke("install_update").error_text(), bad_key);
  // Plain http is refused for this host, while the fixture's own http endpoints on the loopback
  // address are accepted in the other tests.
  configure([](updater::Config& c) { c.endpoints = {"http://updates.example/desktop/latest.json"}; });
  EXPECT_EQ(h().invoke("check_update").error_text(),
            std::string(check_failed) + "güncelleme kaynağı http://updates.example/desktop/latest.json https kullanmıyor");
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace zelvo::app
