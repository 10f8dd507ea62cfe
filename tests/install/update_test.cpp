// An installed program at work: the application's test build installed in the
// per-user layout (in the place of the program, for its test-only commands)
// reads a PDF with the helper of its version folder while the build tree is
// out of its reach, and installs a release made by scripts/release from a
// loopback feed: a wrong signature leaves it running as it was, the right one
// switches `current` and the process goes on as the new version's program.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <regex>

#include "base/json.h"
#include "core/updater/kit.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"
#include "installation.h"
#include "platform/window/desktop.h"
#include "updater/updater.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sh_quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class InstalledTestBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    ASSERT_TRUE(desktop_) << why;
    home_ = std::make_unique<TempUserHome>("ayse");
    ASSERT_NO_FATAL_FAILURE(install_build(*home_));
    put_program(*home_, build_version(), ZELVO_TEST_SHELL_PROGRAM);
  }
  void TearDown() override {
    const pid_t pid = pid_;
    driver_.reset();
    end_process(pid);
    home_.reset();
  }
  void launch(const fs::path& program) {
    driver_ = std::make_unique<WebDriver>(program);
    driver_->wait_ready();
    pid_ = call("test_process")["value"]["pid"].get<pid_t>();
  }
  Json call(const std::string& name, Json args = Json::object()) { return driver_->invoke(name, args); }
  TempUserHome& home() { return *home_; }
  fs::path installed_program(const std::string& version) {
    return fs::canonical(home_->version_folder(version) / "bin/vadri-zelvo");
  }

  std::optional<Desktop> desktop_;
  std::unique_ptr<TempUserHome> home_;
  std::unique_ptr<WebDriver> driver_;
  pid_t pid_ = -1;
};

TEST_F(InstalledTestBuild, ReadsAPdfWithTheHelperOfItsVersionFolder) {
  // The program starts in a mount namespace of its own in which the build
  // tree is an empty folder: the helper the build tree holds is not there.
  const fs::path start = home().top() / "without-build-tree";
  put(start, "#!/bin/sh\nexec unshare --mount --propagation private -- sh -c '"
             "mount -t tmpfs zelvo-hidden \"$1\" || exit 90; [ -e \"$2\" ] && exit 91; shift 2; exec \"$0\" \"$@\"' " +
                 sh_quoted(home().launcher()) + " " + sh_quoted(binary_dir()) + " " +
                 sh_quoted(ZELVO_PDF_HELPER_OF_BUILD) + " \"$@\"\n");
  fs::permissions(start, fs::perms::owner_all);
  launch(start);
  EXPECT_EQ(process_program(pid_), installed_program(build_version()));

  const fs::path pdf = home().home() / "kira ihtarı.pdf";
  fs::copy_file(source_dir() / "tests/ui/fixtures/text_two_pages.pdf", pdf);
  // A document filed into the store is read at once; only a PDF the helper
  // cannot read is handed to the page (and reported with doc-status).
  const Json stored = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    window.__statuses = [];
    window.zelvo.listen("doc-status", (p) => window.__statuses.push(p))
      .then(() => window.zelvo.invoke("test_store_document", { path: arguments[0], kind: "İhtarname" }))
      .then((path) => done({ path }), (e) => done({ error: String(e) }));
  )JS", Json::array({pdf.string()}));
  ASSERT_TRUE(stored.contains("path")) << dump_json(stored);

  std::string copy;
  Json statuses;
  const fs::path data = home().data() / bundle_id();
  const bool settled = eventually([&] {
    statuses = driver_->run_sync("return window.__statuses;");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() != ".md") continue;
      const std::string text = slurp(it->path());
      if (text.find("Birinci sayfa") != std::string::npos) copy = text;
    }
    return !copy.empty() || (statuses.is_array() && !statuses.empty());
  }, 60s, 100ms);
  ASSERT_TRUE(settled) << "neither a text copy nor a status in 60 s";
  EXPECT_TRUE(statuses.is_array() && statuses.empty()) << dump_json(statuses);
  for (const char* words : {"Birinci sayfa: kira bedelinin ödenmemesi üzerine ihtar.",
                            "Sayfa iki: süre dolunca tahliye talep edilecektir."}) {
    EXPECT_NE(copy.find(words), std::string::npos) << words << " missing from:\n" << copy;
  }
}

TEST_F(InstalledTestBuild, ReleaseOfTheBuildReplacesTheRunningProgramAndAWrongSignatureChangesNothing) {
  const KeyPair ours = make_key_pair(home().top() / "keys/ours");
  const KeyPair other = make_key_pair(home().top() / "keys/other");
  LoopbackServer server;
  std::mutex m;
  std::string feed_text = R"({"version":"0.0.1"})";
  std::string archive_bytes;
  server.on("GET", "/desktop/latest.json", [&](const RawRequest&, Exchange& ex) {
    std::lock_guard lock(m);
    ex.reply_json(200, feed_text);
  });
  server.on("GET", "/files/*", [&](const RawRequest&, Exchange& ex) {
    std::lock_guard lock(m);
    ex.reply(200, archive_bytes, {{"Content-Type", "application/gzip"}});
  });

  // The release of this build as scripts/release makes it.
  const fs::path out = home().top() / "release";
  const Ran release = run_program({(source_dir() / "scripts/release").string(), "--key", ours.sec.string(), "--url",
                                   server.url("/files/"), "--notes", "Düzeltmeler", "--build", binary_dir().string(),
                                   "--out", out.string()});
  ASSERT_TRUE(release.ok()) << release.shown();
  const std::string target = updater::default_target();
  const std::string name = "vadri-zelvo-" + build_version() + "-" + target + ".tar.gz";
  const fs::path archive = out / name;
  // The archive holds the version folder's contents, names relative to it.
  std::vector<std::string> members, installed;
  {
    std::istringstream listing(run_ok({"tar", "--list", "--gzip", "--file", archive.string()}));
    for (std::string line; std::getline(listing, line);) members.push_back(line.ends_with('/') ? line.substr(0, line.size() - 1) : line);
    std::sort(members.begin(), members.end());
    for (const auto& [path, kind] : tree_of(home().version_folder(build_version()))) installed.push_back(path);
  }
  EXPECT_EQ(members, installed);
  auto feed = parse_json_strict(slurp(out / "latest.json"));
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ((*feed)["version"], build_version());
  EXPECT_EQ((*feed)["notes"], "Düzeltmeler");
  EXPECT_TRUE(std::regex_match((*feed)["pub_date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << dump_json(*feed);
  EXPECT_EQ((*feed)["platforms"][target]["url"], server.url("/files/" + name));
  EXPECT_EQ((*feed)["platforms"][target]["signature"], slurp(archive.string() + ".minisig"));

  // The feed offers the same program under a higher version; a second feed
  // carries a signature made with another key.
  Json offered = *feed;
  offered["version"] = "99.0.0";
  Json forged = offered;
  const fs::path copy = home().top() / "forged" / name;
  fs::create_directories(copy.parent_path());
  fs::copy_file(archive, copy);
  forged["platforms"][target]["signature"] = sign_file(other, copy);
  {
    std::lock_guard lock(m);
    archive_bytes = slurp(archive);
    feed_text = dump_json(forged);
  }

  launch(home().launcher());
  ASSERT_EQ(call("test_update_feed", Json{{"endpoint", server.url("/desktop/latest.json")}, {"pubkey", ours.configured()}})["ok"],
            true);
  const fs::path first = installed_program(build_version());
  ASSERT_EQ(process_program(pid_), first);

  const Json refused = call("install_update");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
      "Güncelleme kurulamadı: the update's signature is not valid: the signature was made with the key "))
      << dump_json(refused);
  EXPECT_EQ(fs::read_symlink(home().root() / "current"), fs::path("versions") / build_version());
  EXPECT_FALSE(fs::exists(home().version_folder("99.0.0")));
  EXPECT_EQ(process_program(pid_), first);
  EXPECT_EQ(call("test_process")["value"]["pid"].get<pid_t>(), pid_) << "the first program no longer answers";

  {
    std::lock_guard lock(m);
    feed_text = dump_json(offered);
  }
  // The call has no answer: the process is replaced by the new version's program.
  driver_->run_sync("window.zelvo.invoke('install_update'); return true;");
  const fs::path updated = home().version_folder("99.0.0") / "bin/vadri-zelvo";
  EXPECT_TRUE(eventually([&] { return fs::exists(updated) && process_program(pid_) == fs::canonical(updated); }, 120s, 100ms))
      << process_program(pid_);
  EXPECT_TRUE(process_running(pid_));
  EXPECT_EQ(fs::read_symlink(home().root() / "current"), fs::path("versions/99.0.0"));
  EXPECT_TRUE(fs::exists(first)) << "the first version's folder stays";
}

}  // namespace
}  // namespace zelvo::testing
