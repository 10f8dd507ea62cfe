// The rules and firm synchronisation against the stateful fake service, on a
// real folder: several runs in a row, checking file contents, modification
// times, the bytes of .eşitleme.json and the requests the service saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "fakes/fake_sync_store.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"
#include "rules/sync.h"

namespace zelvo::rules {
namespace {

using Strings = std::vector<std::string>;
using testing::FakeSyncStore;
using testing::FakeVendorService;
using testing::FixedClock;
using testing::names_in;
using testing::put;
using testing::slurp;

constexpr std::int64_t clock_now = 1'760'000'000;
const std::string list_call = "GET /api/desktop/rules";
const std::string firm_call = "GET /api/desktop/firm";

// -1 marks a missing file, so that it cannot be taken for a file dated 1970.
std::int64_t mtime(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

void set_mtime(const fs::path& p, std::int64_t secs) {
  // The first entry is the access time and is left alone. Tests call this after put, since writing
  // the file sets a new modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

Strings keys_of(const Json& object) {
  Strings out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Every test starts with a fake service of its own, an empty documents folder and no rules folder.
// run does a complete synchronisation over HTTP; add and record work on the service's side, state
// and file on the device's side.
class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvo-sync-XXXXXX";
    docs_ = ::mkdtemp(tmpl);
    dir_ = rules_dir(docs_);
    client_.emplace(http::Client::create().value());
    // Holds a bare pointer to client_, so the client has to live as long as the link is used.
    link_ = ServiceLink{&*client_, vendor_.base_url() + "/api/desktop", vendor_.desktop_key, {}};
    set_clock(std::make_shared<FixedClock>(clock_now));
  }
  void TearDown() override {
    set_clock(nullptr);
    fs::remove_all(docs_);
  }

  // An empty scan leaves the folder to the normal reader; a test passes its own function to make a
  // reading fail.
  Result<RulesSyncReply> run(const FolderScan& scan = {}) { return sync_rules(link_, docs_, scan); }
  // sync_firm is handed the synchronisation lock by its caller, so a direct call has to take it
  // first.
  Result<void> run_firm(FirmPreference preference = FirmPreference::newer) {
    return sync_firm(lock_sync(), link_, docs_, preference);
  }
  // Sets the record directly, replacing one of the same slug, without a request. deleted makes it
  // a tombstone: the record stays on the service and tells other devices to remove their file.
  void add(const std::string& slug, const std::string& body, std::int64_t ts, bool deleted = false) {
    auto l = store_.lock();
    store_.rules[slug] = FakeSyncStore::rule_record(slug, "Konu " + slug, {"kelime"}, false, body, ts, deleted);
  }
  Json record(const std::string& slug) {
    auto l = store_.lock();
    return store_.rules.at(slug);
  }
  std::int64_t ts_of(const std::string& slug) { return record(slug)["updated_ts"].get<std::int64_t>(); }
  std::string state() const { return slurp(dir_ / ".eşitleme.json"); }
  fs::path file(const std::string& slug) const { return dir_ / (slug + ".md"); }
  // Runs once more and answers the requests of that run.
  Strings calls_of_run(const FolderScan& scan = {}) {
    const std::size_t from = store_.mark();
    auto r = run(scan);
    EXPECT_TRUE(r) << r.error();
    return store_.calls(from);
  }

  FakeVendorService vendor_;
  FakeSyncStore store_{vendor_};
  std::optional<http::Client> client_;
  ServiceLink link_;
  fs::path docs_, dir_;
};

// A first run downloads the live records whose slug can be a file name. The tombstone eski and the
// six bad names leave neither a file nor a line in the state, and they do not fail the run.
TEST_F(Sync, NewDeviceTakesTheServiceRulesAndASecondRunOnlyLists) {
  add("dava-sureleri", "Süreler takvim günüyle hesaplanır.", 1'600'000'000);
  add("kira", "Kira artışı TÜFE ile sınırlıdır.", 1'600'000'100);
  add("eski", "Silinmiş kural.", 1'600'000'200, true);
  // Names that must never become files.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                std::string("x\x01y"), std::string("n\0l", 3)})
    add(bad, "Kötü ad.", 1'600'000'300);

  auto reply = run();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(rules_sync_json(*reply).dump(),
            Json({{"rules", 2}, {"installed", false}, {"folder", path_text(dir_)}}).dump());
  EXPECT_EQ(names_in(dir_), (Strings{".eşitleme.json", "dava-sureleri.md", "kira.md"}));
  EXPECT_EQ(names_in(docs_ / "Vadri Zelvo"), (Strings{"Kurallar"}));
  EXPECT_EQ(names_in(docs_), (Strings{"Vadri Zelvo"}));
  EXPECT_EQ(slurp(file("kira")), "---\nkonu: Konu kira\nuygula: kelime\nher_zaman: hayır\n---\nKira artışı TÜFE ile sınırlıdır.\n");
  // The file gets the service's time, not the time of the download. Service, file and state then
  // agree on 1600000000, which is why the second run finds nothing to move.
  EXPECT_EQ(mtime(file("dava-sureleri")), 1'600'000'000);
  EXPECT_EQ(mtime(file("kira")), 1'600'000'100);
  const std::string expected_state = "{\n  \"dava-sureleri\": 1600000000,\n  \"kira\": 1600000100\n}";
  EXPECT_EQ(state(), expected_state);
  EXPECT_EQ(store_.calls(), (Strings{list_call, firm_call}));

  // Every request carries the key and asks for JSON.
  for (const auto& r : store_.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + vendor_.desktop_key);
    EXPECT_EQ(r.header("Accept"), "application/json");
  }

  EXPECT_EQ(calls_of_run(), (Strings{list_call, firm_call}));
  EXPECT_EQ(state(), expected_state);
  EXPECT_EQ(mtime(file("kira")), 1'600'000'100);
}

// With both sides empty the defaults are installed and go up as new local rules within the same
// run, in slug order, and the firm step comes last.
TEST_F(Sync, EmptyEverywhereInstallsTheDefaultsAndUploadsThem) {
  auto reply = run();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->installed);
  EXPECT_EQ(reply->rules, 6);

  Strings expected{list_call};
  Strings slugs;
  for (const DefaultRule& d : default_rules()) slugs.emplace_back(d.slug);
  std::sort(slugs.begin(), slugs.end());
  for (const auto& s : slugs) expected.push_back("PUT /api/desktop/rules/" + s);
  expected.push_back(firm_call);
  EXPECT_EQ(store_.calls(), expected);

  std::string expected_state = "{\n";
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    // The file was rewritten from the service's answer and carries its time.
    EXPECT_EQ(mtime(file(slugs[i])), ts_of(slugs[i])) << slugs[i];
    expected_state += fmt::format("  \"{}\": {}{}\n", slugs[i], ts_of(slugs[i]), i + 1 < slugs.size() ? "," : "");
  }
  expected_state.pop_back();
  expected_state += "\n}";
  EXPECT_EQ(state(), expected_state);

  const auto put_request = store_.requests().at(1);
  EXPECT_EQ(put_request.header("Content-Type"), "application/json");
  auto body = parse_json(put_request.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(keys_of(*body), (Strings{"topic", "applies_to", "always", "body", "updated_at"}));
  // The time is sent as text, an @ followed by epoch seconds, for example @1650000000 for a file
  // changed then.
  const std::string at = (*body)["updated_at"].get<std::string>();
  EXPECT_EQ(at[0], '@');
  EXPECT_GT(std::stoll(at.substr(1)), 1'700'000'000);

  EXPECT_EQ(calls_of_run(), (Strings{list_call, firm_call}));
  EXPECT_EQ(state(), expected_state);
}

// Shows what the state file is for: it records the rules this device has had. A slug in the state
// without a file was deleted here; a live slug on the service that the state does not know is new
// and is downloaded.
TEST_F(Sync, LocalEditsAndDeletionsReachTheService) {
  add("a", "Bir.", 1'600'000'000);
  add("b", "İki.", 1'600'000'001);
  add("c", "Üç.", 1'600'000'002);
  ASSERT_TRUE(run());

  // An edit: uploaded, then the file takes the service's form and time.
  put(file("a"), "---\nkonu: Yeni konu\nuygula: dilekçe, süre\nher_zaman: evet\n---\n\nYeni metin.\n\n");
  // 1650000000 is later than the 1600000000 of the service's copy, so the local text wins.
  set_mtime(file("a"), 1'650'000'000);
  EXPECT_EQ(calls_of_run(), (Strings{list_call, "PUT /api/desktop/rules/a", firm_call}));
  const Json a = record("a");
  EXPECT_EQ(a["topic"], "Yeni konu");
  EXPECT_EQ(a["applies_to"], Json({"dilekçe", "süre"}));
  EXPECT_EQ(a["always"], true);
  EXPECT_EQ(a["body"], "Yeni metin.");
  // After an upload the service's time replaces 1650000000 on the file; otherwise the two sides
  // would differ again on the next run.
  EXPECT_EQ(mtime(file("a")), ts_of("a"));
  EXPECT_EQ(slurp(file("a")), "---\nkonu: Yeni konu\nuygula: dilekçe, süre\nher_zaman: evet\n---\nYeni metin.\n");
  EXPECT_NE(state().find(fmt::format("\"a\": {}", ts_of("a"))), std::string::npos) << state();

  // A deletion on this device: deleted on the service, and the slug leaves the state.
  fs::remove(file("b"));
  EXPECT_EQ(calls_of_run(), (Strings{list_call, "DELETE /api/desktop/rules/b", firm_call}));
  EXPECT_EQ(record("b")["deleted"], true);
  EXPECT_EQ(state().find("\"b\""), std::string::npos) << state();

  // The same deletion without the state file: nothing tells it from a new rule.
  fs::remove(file("c"));
  fs::remove(dir_ / ".eşitleme.json");
  EXPECT_EQ(calls_of_run(), (Strings{list_call, firm_call}));
  EXPECT_EQ(slurp(file("c")), "---\nkonu: Konu c\nuygula: kelime\nher_zaman: hayır\n---\nÜç.\n");
  EXPECT_EQ(state(), fmt::format("{{\n  \"a\": {},\n  \"c\": 1600000002\n}}", ts_of("a")));
  EXPECT_EQ(record("c")["deleted"], false);
}

// The reply to an upload is written to disk only if it is about the uploaded slug. A run that went
// by the slug in the reply would overwrite b, which had no step in this plan.
TEST_F(Sync, AnUploadReplyAboutAnotherRuleOverwritesNothing) {
  add("a", "Bir.", 1'600'000'000);
  add("b", "İki.", 1'600'000'001);
  ASSERT_TRUE(run());
  const std::string b_before = slurp(file("b"));
  put(file("a"), "---\nkonu: Yeni\nuygula: kelime\nher_zaman: hayır\n---\nDeğişti.\n");
  set_mtime(file("a"), 1'650'000'000);
  {
    auto l = store_.lock();
    store_.answer_as["a"] = "b";
    // Same time, other text: only a write from the reply would change the local file.
    store_.rules["b"]["body"] = "Sunucudaki başka metin.";
  }
  ASSERT_TRUE(run());
  EXPECT_EQ(slurp(file("b")), b_before);
  EXPECT_NE(slurp(file("a")).find("Değişti."), std::string::npos);
}

// Four conflicts in one run, each settled by comparing times. a: the tombstone is newer than the
// file, so the file goes. b: the service's text is newer, so it replaces the file. c: the file at
// 1700000800 is 100 seconds later than the tombstone at 1700000700, so the upload revives the
// rule. d: the file is newer and goes up, but the service answers with its own version, and that
// is what stays.
TEST_F(Sync, ServiceChangesAreTakenWithBackups) {
  add("a", "Bir.", 1'600'000'000);
  add("b", "İki.", 1'600'000'001);
  add("c", "Üç.", 1'600'000'002);
  add("d", "Dört.", 1'600'000'003);
  ASSERT_TRUE(run());
  const std::string old_a = slurp(file("a")), old_b = slurp(file("b")), old_d = slurp(file("d"));

  {
    auto l = store_.lock();
    store_.rules["a"]["deleted"] = true;  // deleted on another device after our last change
    store_.rules["a"]["updated_ts"] = 1'700'000'500;
    store_.rules["b"]["body"] = "Başka cihazda değişti.";  // changed on another device
    store_.rules["b"]["updated_ts"] = 1'700'000'600;
    store_.rules["c"]["deleted"] = true;  // deleted, but changed here afterwards
    store_.rules["c"]["updated_ts"] = 1'700'000'700;
    store_.keep_server.insert("d");  // the service keeps its own version of d
  }
  put(file("c"), "Üç, yeniden yazıldı.");
  set_mtime(file("c"), 1'700'000'800);
  put(file("d"), "Dört, burada değişti.");
  set_mtime(file("d"), 1'700'000'900);

  EXPECT_EQ(calls_of_run(), (Strings{list_call, "PUT /api/desktop/rules/c", "PUT /api/desktop/rules/d", firm_call}));
  EXPECT_FALSE(fs::exists(file("a")));
  EXPECT_EQ(slurp(dir_ / ".yedek/a-1760000000.md"), old_a);
  EXPECT_EQ(slurp(file("b")), "---\nkonu: Konu b\nuygula: kelime\nher_zaman: hayır\n---\nBaşka cihazda değişti.\n");
  EXPECT_EQ(mtime(file("b")), 1'700'000'600);
  EXPECT_EQ(slurp(dir_ / ".yedek/b-1760000000.md"), old_b);
  EXPECT_EQ(record("c")["deleted"], false);
  EXPECT_EQ(record("c")["body"], "Üç, yeniden yazıldı.");
  // Kept "server": the local edit is in the backups, the file holds the service's version.
  EXPECT_EQ(slurp(dir_ / ".yedek/d-1760000000.md"), "Dört, burada değişti.");
  EXPECT_EQ(slurp(file("d")), old_d);
  // The time goes back with the text. With 1700000900 left on the file, d would look newer than
  // the service again on the next run.
  EXPECT_EQ(mtime(file("d")), 1'600'000'003);
  EXPECT_EQ(state(), fmt::format("{{\n  \"b\": 1700000600,\n  \"c\": {},\n  \"d\": 1600000003\n}}", ts_of("c")));
}

// The state is written only after the rule steps have gone through, while finished steps stay in
// place. x and y already carry the service's times after the failed run, so the repeated run skips
// them and has only the upload of z left.
TEST_F(Sync, AFailureMidPlanKeepsTheStateAndTheNextRunRepairs) {
  add("x", "İks.", 1'600'000'000);
  add("y", "Ye.", 1'600'000'001);
  put(file("z"), "Yalnız burada.");
  // alt has neither a file nor a record. The entry survives both runs, and in the failed one it
  // shows that the state was not rewritten.
  put(dir_ / ".eşitleme.json", "{\n  \"alt\": 5\n}");
  {
    auto l = store_.lock();
    store_.refuse["PUT /api/desktop/rules/z"] = 500;
  }
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Kurallar eşitlenemedi: hizmet hatayla yanıt verdi (HTTP 500)");
  EXPECT_EQ(store_.calls(), (Strings{list_call, "PUT /api/desktop/rules/z"}));  // no firm step
  EXPECT_EQ(mtime(file("x")), 1'600'000'000);
  EXPECT_EQ(mtime(file("y")), 1'600'000'001);
  EXPECT_EQ(state(), "{\n  \"alt\": 5\n}");

  {
    auto l = store_.lock();
    store_.refuse.clear();
  }
  EXPECT_EQ(calls_of_run(), (Strings{list_call, "PUT /api/desktop/rules/z", firm_call}));
  EXPECT_EQ(state(), fmt::format("{{\n  \"alt\": 5,\n  \"x\": 1600000000,\n  \"y\": 1600000001,\n  \"z\": {}\n}}", ts_of("z")));
}

// Nothing local changes before the listing has been received and decoded in full. Were a refused
// or garbled listing read as an empty one, the local rule would be treated as unknown to the
// service.
TEST_F(Sync, RefusedUnreachableAndUnreadableRepliesTouchNothing) {
  put(file("yerel"), "Yerel kural.");
  set_mtime(file("yerel"), 1'650'000'000);
  const auto untouched = [&] {
    // names_in lists dot files as well, so this also excludes a state file and a backup folder.
    EXPECT_EQ(names_in(dir_), (Strings{"yerel.md"}));
    EXPECT_EQ(mtime(file("yerel")), 1'650'000'000);
  };

  link_.key = "yanlis-anahtar";
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Kurallar eşitlenemedi: hizmet hatayla yanıt verdi (HTTP 401)");
  untouched();
  link_.key = vendor_.desktop_key;

  const ServiceLink good = link_;
  // Port 1 on the loopback address normally has no listener, so the connection fails at once. Only
  // the start of the message is compared, as the cause in the brackets can vary with the system.
  link_.api = "http://127.0.0.1:1/api/desktop";
  auto unreachable = run();
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Kurallar eşitlenemedi: bağlantı kurulamadı (")) << unreachable.error();
  untouched();
  link_ = good;

  // Valid JSON in the wrong shape: a field is missing, a time is not a whole number, the list has
  // another name. One bad record rejects the entire listing.
  const struct {
    const char* body;
    const char* error;
  } replies[] = {
      {R"({"rules":[{"slug":"a","topic":"T","applies_to":[],"always":false,"body":"B","updated_ts":1}]})",
       "Kurallar eşitlenemedi: istek gönderilemedi (missing field `deleted`)"},
      {R"({"rules":[{"slug":"a","topic":"T","applies_to":[],"always":false,"body":"B","updated_ts":1.5,"deleted":false}]})",
       "Kurallar eşitlenemedi: istek gönderilemedi (invalid type: number 1.5, expected i64)"},
      {R"({"kurallar":[]})", "Kurallar eşitlenemedi: istek gönderilemedi (missing field `rules`)"},
  };
  for (const auto& r : replies) {
    vendor_.server().on("GET", "/api/desktop/rules",
                        [body = std::string(r.body)](const testing::RawRequest&, testing::Exchange& ex) {
                          ex.reply_json(200, body);
                        });
    auto bad = run();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), r.error);
    untouched();
  }
  vendor_.server().on("GET", "/api/desktop/rules",
                      [](const testing::RawRequest&, testing::Exchange& ex) { ex.reply(200, "<html>"); });
  auto html = run();
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("Kurallar eşitlenemedi: istek gönderilemedi (yanıt JSON olarak okunamadı: "))
      << html.error();
  untouched();
}

// An installed default that the user never edited is replaced by its current text and uploaded. An
// edited one, or one whose live copy on the service differs, has to stay.
TEST_F(Sync, SupersededDefaultsAreReplacedOnlyWhenUntouched) {
  // Each earlier text differs from the current one in the lines it names.
  const std::size_t changed_lines[] = {6, 4, 1};
  ASSERT_EQ(superseded_defaults().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& old = superseded_defaults()[i];
    const DefaultRule* current = nullptr;
    for (const auto& d : default_rules())
      if (d.slug == old.slug) current = &d;
    ASSERT_TRUE(current);
    const std::string now = default_rule_text(*current);
    std::size_t differing = 0;
    std::size_t a = 0, b = 0;
    // Compares line by line at equal positions. Both texts have to end in a line feed: then each
    // find hits, and ea + 1 and eb + 1 are the starts of the next lines.
    while (a < old.text.size() && b < now.size()) {
      const std::size_t ea = old.text.find('\n', a), eb = now.find('\n', b);
      if (old.text.substr(a, ea - a) != now.substr(b, eb - b)) ++differing;
      a = ea + 1;
      b = eb + 1;
    }
    EXPECT_EQ(differing, changed_lines[i]) << i;
    EXPECT_EQ(old.text.back(), '\n');
  }

  const auto fresh = [&] {
    // Removes the rules, their state and their backups at once, so that no case sees what the one
    // before left behind.
    fs::remove_all(docs_ / "Vadri Zelvo");
    auto l = store_.lock();
    store_.rules.clear();
  };
  for (const auto& old : superseded_defaults()) {
    fresh();
    put(file(old.slug), old.text);
    add("baska", "Başka bir kural.", 1'600'000'000, true);  // a tombstone elsewhere does not matter
    EXPECT_EQ(calls_of_run(), (Strings{list_call, "PUT /api/desktop/rules/" + old.slug, firm_call}));
    const DefaultRule* current = nullptr;
    for (const auto& d : default_rules())
      if (d.slug == old.slug) current = &d;
    EXPECT_EQ(slurp(file(old.slug)), default_rule_text(*current)) << old.slug;
    EXPECT_EQ(names_in(dir_), (Strings{".eşitleme.json", old.slug + ".md"}));  // no backup, no defaults
  }

  // One changed word anywhere keeps the user's text.
  const auto& first = superseded_defaults()[0];
  const Rule parsed = parse_rule_front_matter(first.slug, first.text);
  const struct {
    const char* from;
    const char* to;
  } edits[] = {
      {"konu: Güncel mevzuat kontrolü", "konu: Güncel mevzuat denetimi"},
      {"uygula: mevzuat, süre", "uygula: mevzuat, müddet"},
      {"Emin olunmayan husus yazılmaz.", "Emin olunmayan husus yazılmamalı."},
      {"her_zaman: evet", "her_zaman: hayır"},
  };
  for (const auto& e : edits) {
    fresh();
    std::string text = first.text;
    const auto at = text.find(e.from);
    ASSERT_NE(at, std::string::npos) << e.from;
    text.replace(at, std::string_view(e.from).size(), e.to);
    put(file(first.slug), text);
    ASSERT_TRUE(run());
    const Rule kept = load_rules(dir_).at(first.slug);
    EXPECT_EQ(rule_file_text(kept), text) << e.to;
    // Makes sure that the edit reached a parsed field; a change that parsing levels out would
    // prove nothing.
    EXPECT_FALSE(kept.body == parsed.body && kept.topic == parsed.topic && kept.applies_to == parsed.applies_to &&
                 kept.always == parsed.always);
  }

  // A live copy on the service that differs keeps the local text too.
  fresh();
  put(file(first.slug), first.text);
  set_mtime(file(first.slug), 1'650'000'000);
  add(first.slug, "Hizmetteki farklı metin.", 1'600'000'000);
  ASSERT_TRUE(run());
  EXPECT_EQ(slurp(file(first.slug)), first.text);
}

// The listing comes first and the folder is read next, so a bad folder shows up after one request
// and before a file is written or a rule uploaded.
TEST_F(Sync, AnUnlistableFolderFailsBeforeAnyWrite) {
  put(dir_, "Kurallar bir klasör değil");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Kurallar eşitlenemedi: Not a directory");
  EXPECT_EQ(store_.calls(), (Strings{list_call}));
  EXPECT_EQ(slurp(dir_), "Kurallar bir klasör değil");
  EXPECT_EQ(names_in(docs_ / "Vadri Zelvo"), (Strings{"Kurallar"}));
  fs::remove(dir_);

  // A reader that fails later in the run (the folder's disk went away): the
  // defaults are not installed and no state is written.
  for (int failing_call : {1, 2, 3}) {
    // Counts the readings within one run, so that just the chosen one fails and the others read
    // the real folder.
    int calls = 0;
    const FolderScan flaky = [&](const fs::path& p) -> Result<RuleScan> {
      if (++calls == failing_call) return fail("Kurallar klasörü okunamadı: Input/output error");
      return scan_rules(p);
    };
    auto broken = run(flaky);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Kurallar eşitlenemedi: Input/output error");
    EXPECT_FALSE(fs::exists(dir_ / ".eşitleme.json")) << failing_call;
    // When the first or second reading fails, the defaults must not have been written. At the
    // third the folder may already exist, and only the state is ruled out.
    if (failing_call < 3) {
      EXPECT_FALSE(fs::exists(dir_)) << failing_call;
    }
    fs::remove_all(dir_);
  }
}

// A file that cannot be read is not an absent one. bozuk has a newer tombstone, uzak a newer text
// and yerel no record at all, which for readable files would mean a deletion, a download and an
// upload; here each is left alone on both sides.
TEST_F(Sync, UnreadableRuleFilesTakeNoStep) {
  add("bozuk", "Hizmette silindi.", 1'700'000'000, true);
  add("iyi", "Hizmette silindi.", 1'700'000'000, true);
  add("uzak", "Hizmette canlı.", 1'700'000'000);
  put(file("bozuk"), "\xFF\xFE bozuk ama kullanıcının");
  set_mtime(file("bozuk"), 1'600'000'000);
  put(file("iyi"), "Okunur.");
  set_mtime(file("iyi"), 1'600'000'000);
  put(file("uzak"), "\xC3\x28");
  put(file("yerel"), std::string("\0\xFF", 2));
  put(dir_ / ".eşitleme.json", "{\n  \"bozuk\": 1500000000,\n  \"uzak\": 1500000000\n}");

  EXPECT_EQ(calls_of_run(), (Strings{list_call, firm_call}));
  EXPECT_EQ(slurp(file("bozuk")), "\xFF\xFE bozuk ama kullanıcının");
  EXPECT_EQ(slurp(file("uzak")), "\xC3\x28");
  EXPECT_EQ(slurp(file("yerel")), std::string("\0\xFF", 2));
  EXPECT_FALSE(fs::exists(file("iyi")));  // a readable file still follows the tombstone
  EXPECT_EQ(names_in(dir_ / ".yedek"), (Strings{"iyi-1760000000.md"}));
  // The old times stay: recording 1700000000 would claim that this device had taken a version it
  // never wrote.
  EXPECT_EQ(state(), "{\n  \"bozuk\": 1500000000,\n  \"uzak\": 1500000000\n}");
  EXPECT_EQ(record("uzak")["deleted"], false);
}

// Each UTF-8 byte other than ASCII letters, digits and - . _ ~ is sent as % and two hex digits: ö
// is C3 B6, so it becomes %C3%B6. The % itself becomes %25, which turns %50 into %2550; sent bare
// it would be decoded to P.
TEST_F(Sync, SlugsTravelAsOneEncodedPathSegment) {
  const struct {
    const char* slug;
    const char* segment;
  } cases[] = {
      {"kira-sözleşmesi", "kira-s%C3%B6zle%C5%9Fmesi"},
      {"yüzde%50 ve ?#", "y%C3%BCzde%2550%20ve%20%3F%23"},
      {"a.b_c~d", "a.b_c~d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_segment(c.slug), c.segment);
    put(file(c.slug), std::string("Kural ") + c.slug);
  }
  const Strings first = calls_of_run();
  for (const auto& c : cases) {
    EXPECT_NE(std::find(first.begin(), first.end(), std::string("PUT /api/desktop/rules/") + c.segment), first.end())
        << c.segment;
    EXPECT_EQ(record(c.slug)["body"], std::string("Kural ") + c.slug);
  }
  EXPECT_EQ(calls_of_run(), (Strings{list_call, firm_call}));
}

// The reader takes an object whose values are whole numbers in the signed 64-bit range; the other
// contents tried here count as no state, without an error.
TEST_F(Sync, StateFileReadsStrictlyAndWritesSorted) {
  fs::create_directories(dir_);
  // 1.0 is refused for being a float, 18446744073709551615 is 2^64-1 and exceeds the signed range,
  // and text after the closing brace or an empty file is no JSON document.
  const char* unusable[] = {"\"metin\"", "[]", "{\"a\": \"1\"}", "{\"a\": 1.0}", "{\"a\": 1} x",
                            "{\"a\": 18446744073709551615}", "{", ""};
  for (const char* text : unusable) {
    put(dir_ / ".eşitleme.json", text);
    EXPECT_TRUE(read_sync_state(dir_).empty()) << text;
  }
  put(dir_ / ".eşitleme.json", "{\"b\": -3, \"a\": 9223372036854775807}\n");
  const SyncState s = read_sync_state(dir_);
  EXPECT_EQ(s, (SyncState{{"a", 9'223'372'036'854'775'807}, {"b", -3}}));
  EXPECT_EQ(sync_state_text(s), "{\n  \"a\": 9223372036854775807,\n  \"b\": -3\n}");
  EXPECT_EQ(sync_state_text({}), "{}");
  // Keys are sorted by bytes: the quote is 22 in hex, z is 7A and ü starts with C3. Quotes are
  // escaped, ü is written as it is.
  EXPECT_EQ(sync_state_text({{"\xC3\xBC", 1}, {"z", 2}, {"\"q\"", 3}}),
            "{\n  \"\\\"q\\\"\": 3,\n  \"z\": 2,\n  \"ü\": 1\n}");

  // A corrupt file is replaced by a valid one after a successful run.
  put(dir_ / ".eşitleme.json", "\"bozuk\"");
  add("k", "Kural.", 1'600'000'000);
  ASSERT_TRUE(run());
  EXPECT_EQ(state(), "{\n  \"k\": 1600000000\n}");
}

// Both runs start on an empty service. If they overlapped, both listings could be empty and both
// runs would install the defaults; the second one has to wait until the first has done its firm
// step.
TEST_F(Sync, ConcurrentRunsDoNotInterleave) {
  {
    auto l = store_.lock();
    // Holds the first run in its listing long enough for the other thread to start.
    store_.delay["GET /api/desktop/rules"] = std::chrono::milliseconds(150);
  }
  std::optional<Result<RulesSyncReply>> one, two;
  std::thread a([&] { one = run(); });
  std::thread b([&] { two = run(); });
  a.join();
  b.join();
  ASSERT_TRUE(*one) << one->error();
  ASSERT_TRUE(*two) << two->error();
  EXPECT_NE((*one)->installed, (*two)->installed);  // the defaults are installed once

  Strings expected{list_call};
  Strings slugs;
  for (const DefaultRule& d : default_rules()) slugs.emplace_back(d.slug);
  std::sort(slugs.begin(), slugs.end());
  for (const auto& s : slugs) expected.push_back("PUT /api/desktop/rules/" + s);
  expected.push_back(firm_call);
  expected.push_back(list_call);
  expected.push_back(firm_call);
  EXPECT_EQ(store_.calls(), expected);
}

// ---- The firm profile ---------------------------------------------------------

Firm profile(const std::string& name) {
  Firm f;
  f.firm = name;
  f.lawyers.push_back(Lawyer{"Ayşe Yılmaz", std::nullopt, "Av."});
  return f;
}

// sync_firm compares the file's time with the service's. A download needs both a profile and a
// time, so a lone time or a lone profile changes nothing where no file exists. A profile without a
// time loses to the local file, and equal times mean no step.
TEST_F(Sync, FirmFollowsTheNewerSide) {
  const fs::path bürom = office_profile_path(docs_);
  enum class Step { nothing, download, upload };
  const struct {
    const char* name;
    std::optional<std::int64_t> local;  // the local file's time, none for no file
    bool remote_firm;
    std::optional<std::int64_t> remote_ts;
    // local sends the file up whatever the times say: the last case has it 100000000 seconds
    // behind the service.
    FirmPreference preference;
    Step step;
  } cases[] = {
      {"no file, whole remote", std::nullopt, true, 1'700'000'000, FirmPreference::newer, Step::download},
      {"no file, null remote", std::nullopt, false, std::nullopt, FirmPreference::newer, Step::nothing},
      {"no file, time only", std::nullopt, false, 1'700'000'000, FirmPreference::newer, Step::nothing},
      {"no file, profile only", std::nullopt, true, std::nullopt, FirmPreference::newer, Step::nothing},
      {"no remote time", 1'650'000'000, true, std::nullopt, FirmPreference::newer, Step::upload},
      {"local newer", 1'700'000'001, true, 1'700'000'000, FirmPreference::newer, Step::upload},
      {"remote newer", 1'699'999'999, true, 1'700'000'000, FirmPreference::newer, Step::download},
      {"equal", 1'700'000'000, true, 1'700'000'000, FirmPreference::newer, Step::nothing},
      {"time only, local older", 1'699'999'999, false, 1'700'000'000, FirmPreference::newer, Step::nothing},
      {"time only, local newer", 1'700'000'001, false, 1'700'000'000, FirmPreference::newer, Step::upload},
      {"just saved, clock behind", 1'600'000'000, true, 1'700'000'000, FirmPreference::local, Step::upload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(docs_ / "Vadri Zelvo");
    const Firm here = profile("Buradaki Büro"), there = profile("Hizmetteki Büro");
    if (c.local) {
      ASSERT_TRUE(write_office_profile(docs_, here, *c.local));
    }
    {
      auto l = store_.lock();
      store_.firm = c.remote_firm ? firm_json(there) : Json(nullptr);
      store_.firm_ts = c.remote_ts;
      // The time the service puts on an upload. It differs from the times in the table, so it can
      // be recognised on the file.
      store_.clock = 1'710'000'000;
    }
    const std::string before = c.local ? slurp(bürom) : std::string();
    const std::size_t from = store_.mark();
    auto done = run_firm(c.preference);
    ASSERT_TRUE(done) << done.error();
    const Strings calls = store_.calls(from);
    switch (c.step) {
      case Step::nothing:
        EXPECT_EQ(calls, (Strings{firm_call}));
        if (c.local) {
          EXPECT_EQ(slurp(bürom), before);
          EXPECT_EQ(mtime(bürom), *c.local);
        } else {
          EXPECT_FALSE(fs::exists(bürom));
        }
        break;
      case Step::download:
        EXPECT_EQ(calls, (Strings{firm_call}));
        EXPECT_EQ(slurp(bürom), office_profile_text(there));
        EXPECT_EQ(mtime(bürom), *c.remote_ts);
        if (c.local) {
          EXPECT_EQ(slurp(docs_ / "Vadri Zelvo/.yedek/Bürom-1760000000.json"), before);
        }
        break;
      case Step::upload: {
        EXPECT_EQ(calls, (Strings{firm_call, "PUT /api/desktop/firm"}));
        const std::string body = store_.requests(from).at(1).body;
        // Unset fields are sent as null instead of being left out, and updated_at is the time of
        // the file before the upload.
        EXPECT_EQ(body, R"({"firm":"Buradaki Büro","lawyers":[{"name":"Ayşe Yılmaz","bar_number":null,"title":"Av."}],)"
                        R"("address":null,"phone":null,"email":null,"web":null,"city":null,"updated_at":"@)" +
                            std::to_string(*c.local) + "\"}");
        // Rewritten from the answer with the service's time; the content stayed ours.
        EXPECT_EQ(slurp(bürom), before);
        EXPECT_EQ(mtime(bürom), 1'710'000'000);
        EXPECT_FALSE(fs::exists(docs_ / "Vadri Zelvo/.yedek"));
        break;
      }
    }
    if (c.step == Step::download) {
      // A second run finds both sides equal.
      const std::size_t again = store_.mark();
      ASSERT_TRUE(run_firm());
      EXPECT_EQ(store_.calls(again), (Strings{firm_call}));
      EXPECT_EQ(mtime(bürom), *c.remote_ts);
    }
  }
}

TEST_F(Sync, FirmRepliesThatAreEmptyOrRefused) {
  ASSERT_TRUE(write_office_profile(docs_, profile("Büro"), 1'650'000'000));
  // {} counts as nulls: the local profile goes up; an answer without a time writes nothing.
  vendor_.server().on("*", "/api/desktop/firm",
                      [](const testing::RawRequest&, testing::Exchange& ex) { ex.reply_json(200, "{}"); });
  ASSERT_TRUE(run_firm());
  EXPECT_EQ(store_.calls(), (Strings{firm_call, "PUT /api/desktop/firm"}));
  EXPECT_EQ(mtime(office_profile_path(docs_)), 1'650'000'000);

  vendor_.server().on("*", "/api/desktop/firm", [](const testing::RawRequest&, testing::Exchange& ex) {
    // A lawyer without a name makes the reply unreadable. The time 5 is far older than the file,
    // so the error comes from decoding and not from a download step.
    ex.reply_json(200, R"({"firm":{"lawyers":[{"title":"Av."}]},"updated_ts":5})");
  });
  auto bad = run_firm();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Büro bilgileri eşitlenemedi: istek gönderilemedi (missing field `name`)");

  link_.key = "yanlis";
  // This handler answers 401 by itself, since the handlers set above took the place of the fake's
  // own.
  vendor_.server().on("*", "/api/desktop/firm",
                      [](const testing::RawRequest&, testing::Exchange& ex) { ex.reply_json(401, "{}"); });
  auto refused = run_firm();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Büro bilgileri eşitlenemedi: hizmet hatayla yanıt verdi (HTTP 401)");
  EXPECT_EQ(slurp(office_profile_path(docs_)), office_profile_text(profile("Büro")));
}

// The firm step runs last in sync_rules, after the state has been written. Its failure fails the
// whole run under its own message, yet the rule work is not undone.
TEST_F(Sync, RulesRunEndsWithTheFirmAndFailsWithIt) {
  {
    auto l = store_.lock();
    store_.firm = firm_json(profile("Hizmetteki Büro"));
    store_.firm_ts = 1'600'000'000;
  }
  add("k", "Kural.", 1'600'000'000);
  ASSERT_TRUE(run());
  EXPECT_EQ(slurp(office_profile_path(docs_)), office_profile_text(profile("Hizmetteki Büro")));

  {
    auto l = store_.lock();
    store_.refuse["GET /api/desktop/firm"] = 503;
  }
  // Removed so that the state found after the failed run can only come from that run.
  fs::remove(dir_ / ".eşitleme.json");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Büro bilgileri eşitlenemedi: hizmet hatayla yanıt verdi (HTTP 503)");
  EXPECT_EQ(state(), "{\n  \"k\": 1600000000\n}");  // the rules work stays
}

}  // namespace
}  // namespace zelvo::rules
