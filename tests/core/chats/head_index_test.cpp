// The history list through the heads' index: whatever was done to the folder
// between two lists (by this program or by hand), the list answers what the
// head reader gives for every file, and the index is believed only where a
// file's stat still matches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "chats/head_index.h"
#include "chats/saved.h"
#include "fakes/test_env.h"

namespace zelvo::chats {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put;
using testing::slurp;

std::string chat_text(const std::string& id, std::uint64_t updated, const std::string& title = "Başlık") {
  SavedChat c;
  c.id = id;
  c.title = title + " " + id;
  c.provider = "anthropic";
  c.created_at = 1;
  c.updated_at = updated;
  c.messages = {Json::parse(R"({"role":"user","text":"soru"})"), Json::parse(R"({"role":"assistant"})")};
  return saved_chat_text(c);
}

std::vector<std::string> ids_of(const std::vector<Head>& heads) {
  std::vector<std::string> ids;
  for (const auto& h : heads) ids.push_back(h.id + "|" + h.title + "|" + std::to_string(h.message_count));
  return ids;
}

// Rewrites a file in place (same inode), as an editor writing through the file would.
void overwrite_in_place(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

class HeadIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-heads-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    folder_ = root_ / "chats";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    wait_for_head_index_writes();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void fill() {
    put(folder_ / "a1.json", chat_text("a1", 10));
    put(folder_ / "a2.json", chat_text("a2", 30));
    put(folder_ / "a3.json", chat_text("a3", 20));
    put(folder_ / "a4.json", chat_text("a4", 20));
    put(folder_ / "a5.json", "{\"id\":\"a5\"");  // refused, and remembered as refused
    put(folder_ / "notlar.txt", chat_text("n1", 99));
    put(folder_ / ".json", chat_text("e1", 98));   // no extension: left out
    put(folder_ / "..json", chat_text("e2", 97));  // extension ".json": listed
    put(folder_ / "a6.json.tmp", chat_text("a6", 96));
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(HeadIndexTest, TheListAnswersWhatTheHeadReaderGivesWhateverChangedBetweenLists) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const fs::path&) {}},
      {"a file edited by hand",
       [](const fs::path& d) { overwrite_in_place(d / "a1.json", chat_text("a1", 50, "Elle değişti")); }},
      {"a file edited by hand into one the reader refuses",
       [](const fs::path& d) { overwrite_in_place(d / "a2.json", R"({"id":"a2","title":"t"})"); }},
      {"a refused file mended by hand", [](const fs::path& d) { overwrite_in_place(d / "a5.json", chat_text("a5", 5)); }},
      {"a file renamed", [](const fs::path& d) { fs::rename(d / "a3.json", d / "b3.json"); }},
      {"a file renamed over another", [](const fs::path& d) { fs::rename(d / "a3.json", d / "a4.json"); }},
      {"a file deleted", [](const fs::path& d) { fs::remove(d / "a2.json"); }},
      {"a file added by another program",
       [](const fs::path& d) {
         ProcessOptions o;
         o.argv = {"python3", "-c", "import sys; open(sys.argv[1], 'w').write(sys.argv[2])", (d / "c1.json").string(),
                   chat_text("c1", 25)};
         auto r = run_and_capture(o);
         ASSERT_TRUE(r) << r.error();
         ASSERT_TRUE(r->status.success()) << r->err;
       }},
      {"a folder named like a chat", [](const fs::path& d) { fs::create_directories(d / "k.json"); }},
      {"an index of garbage", [](const fs::path& d) { put(d / kHeadIndexName, std::string(5000, '\x5a') + "çöp"); }},
      {"a truncated index",
       [](const fs::path& d) {
         const std::string bytes = slurp(d / kHeadIndexName);
         put(d / kHeadIndexName, bytes.substr(0, bytes.size() / 2));
       }},
      {"an index with one byte changed",
       [](const fs::path& d) {
         std::string bytes = slurp(d / kHeadIndexName);
         bytes[bytes.size() / 2] ^= 0x01;
         put(d / kHeadIndexName, bytes);
       }},
      {"the index removed", [](const fs::path& d) { fs::remove(d / kHeadIndexName); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fill();
    // The first list builds the index; a margin of zero lets the next list
    // believe entries of files written just now.
    EXPECT_EQ(ids_of(chat_list_indexed(folder_, 0ns)), ids_of(chat_list_scan(folder_)));
    wait_for_head_index_writes();
    ASSERT_TRUE(load_head_index(folder_));
    c.change(folder_);
    const auto listed = chat_list_indexed(folder_, 0ns);
    EXPECT_EQ(ids_of(listed), ids_of(chat_list_scan(folder_)));
    wait_for_head_index_writes();
    // The index written now vouches for the folder as it is.
    EXPECT_EQ(ids_of(chat_list_indexed(folder_, 0ns)), ids_of(listed));
    wait_for_head_index_writes();
    EXPECT_TRUE(load_head_index(folder_));
  }
}

TEST_F(HeadIndexTest, AMatchingEntryIsBelievedWithoutReadingTheFile) {
  fill();
  (void)chat_list_indexed(folder_, 0ns);
  wait_for_head_index_writes();
  auto index = load_head_index(folder_);
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->entries.contains("a1.json"));
  ASSERT_TRUE(index->entries.at("a1.json").head);
  EXPECT_FALSE(index->entries.at("a5.json").head);
  EXPECT_FALSE(index->entries.contains("notlar.txt"));
  index->entries.at("a1.json").head->title = "Dizinden";
  put(folder_ / kHeadIndexName, head_index_bytes(*index));
  const auto heads = chat_list_indexed(folder_, 0ns);
  EXPECT_NE(std::find_if(heads.begin(), heads.end(), [](const Head& h) { return h.title == "Dizinden"; }), heads.end());
}

TEST_F(HeadIndexTest, AFileChangedWithinTheClockTickOfItsEntryIsReadAgain) {
  fill();
  (void)chat_list_indexed(folder_);
  wait_for_head_index_writes();
  // Same size, same inode, and very likely the same time stamps as listed.
  const std::string after = chat_text("a1", 10, "Kaşlık");
  ASSERT_EQ(after.size(), slurp(folder_ / "a1.json").size());
  overwrite_in_place(folder_ / "a1.json", after);
  EXPECT_EQ(ids_of(chat_list_indexed(folder_)), ids_of(chat_list_scan(folder_)));
}

TEST_F(HeadIndexTest, SavingRenamingAndDeletingAreListedAtOnce) {
  ASSERT_TRUE(write_saved_chat(folder_, [] {
    SavedChat c;
    c.id = "1-a";
    c.title = "Eski";
    c.provider = "p";
    c.messages = {Json::parse(R"({"role":"user","text":"x"})")};
    return c;
  }()));
  (void)chat_list_indexed(folder_);

  SavedChat draft;
  draft.provider = "gemini";
  draft.messages = {Json::parse(R"({"role":"user","text":"Kira"})"), Json::parse(R"({"role":"assistant"})")};
  auto id = save_chat(folder_, std::nullopt, draft, 77);
  ASSERT_TRUE(id);
  auto listed = chat_list_indexed(folder_);
  EXPECT_EQ(ids_of(listed), ids_of(chat_list_scan(folder_)));
  ASSERT_EQ(listed.size(), 2u);

  ASSERT_TRUE(rename_saved_chat(folder_, *id, "Yeni ad"));
  listed = chat_list_indexed(folder_);
  const auto renamed = std::find_if(listed.begin(), listed.end(), [&](const Head& h) { return h.id == *id; });
  ASSERT_NE(renamed, listed.end());
  EXPECT_EQ(renamed->title, "Yeni ad");
  EXPECT_EQ(renamed->message_count, 2u);

  // Once listed, both files are in the index; a delete takes its entry out at once.
  wait_for_head_index_writes();
  auto index = load_head_index(folder_);
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->entries.contains("1-a.json"));
  ASSERT_TRUE(remove_saved_chat(folder_, "1-a"));
  index = load_head_index(folder_);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->entries.contains("1-a.json"));
  EXPECT_EQ(ids_of(chat_list_indexed(folder_, 0ns)), ids_of(chat_list_scan(folder_)));
  EXPECT_EQ(chat_list_indexed(folder_).size(), 1u);
}

// A file changed after the list stat'd it (its stamp matched the index, or it
// was about to be read again) is listed as it was or as it is, and the next
// list gives what the head reader gives: the index never pairs a later stamp
// with an earlier head.
TEST_F(HeadIndexTest, AChatChangedDuringTheListIsReadAgainByTheNext) {
  struct Case {
    std::string name;
    std::string file;  // a1 matches its entry; a2 was edited before the list
    std::function<void(const fs::path&)> change;
  };
  const auto save = [](const std::string& id, std::uint64_t updated, const std::string& title) {
    return [=](const fs::path& d) {
      SavedChat c;
      c.id = id;
      c.title = title;
      c.provider = "gemini";
      c.updated_at = updated;
      c.messages = {Json::parse(R"({"role":"user","text":"yeni"})")};
      ASSERT_TRUE(write_saved_chat(d, c));
    };
  };
  const std::vector<Case> cases = {
      {"a matching chat saved again", "a1.json", save("a1", 70, "Kayıtta değişti")},
      {"a matching chat edited in place", "a1.json",
       [](const fs::path& d) { overwrite_in_place(d / "a1.json", chat_text("a1", 71, "Yerinde uzun değişti")); }},
      {"a matching chat deleted", "a1.json", [](const fs::path& d) { fs::remove(d / "a1.json"); }},
      {"a changed chat saved again", "a2.json", save("a2", 72, "Yine değişti")},
      {"a changed chat deleted", "a2.json", [](const fs::path& d) { fs::remove(d / "a2.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wait_for_head_index_writes();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fill();
    (void)chat_list_indexed(folder_, 0ns);
    wait_for_head_index_writes();
    overwrite_in_place(folder_ / "a2.json", chat_text("a2", 31, "Önce değişti"));
    std::atomic<int> hits{0};
    (void)chat_list_indexed(folder_, 0ns, [&](std::string_view name) {
      if (name == c.file && hits++ == 0) c.change(folder_);
    });
    EXPECT_EQ(hits.load(), 1);
    wait_for_head_index_writes();
    const auto after = chat_list_indexed(folder_, 0ns);
    EXPECT_EQ(ids_of(after), ids_of(chat_list_scan(folder_)));
    wait_for_head_index_writes();
    EXPECT_EQ(ids_of(chat_list_indexed(folder_, 0ns)), ids_of(after));
  }
}

// A list that fails half way (here its hook throws) waits for the reads its
// helper threads had already taken before it lets go of what they write into;
// the next list answers what the head reader gives.
TEST_F(HeadIndexTest, AListThatFailsHalfWayLeavesNoReadBehind) {
  for (int k = 0; k < 200; ++k) put(folder_ / fmt::format("c{:03}.json", k), chat_text(fmt::format("c{:03}", k), k));
  int seen = 0;
  EXPECT_THROW((void)chat_list_indexed(folder_, 0ns,
                                       [&](std::string_view) {
                                         if (++seen == 150) throw std::runtime_error("yarıda");
                                       }),
               std::runtime_error);
  wait_for_head_index_writes();
  EXPECT_EQ(ids_of(chat_list_indexed(folder_, 0ns)), ids_of(chat_list_scan(folder_)));
}

// Enough chats that the list stats and reads them on several threads: the
// index written afterwards holds every chat file with its own stamp and head,
// and nothing else; lists running at once with saves end the same way.
TEST_F(HeadIndexTest, TheMendedIndexHoldsEveryChatAsItIsWhenReadOnThreads) {
  const auto id_of = [](int k) { return fmt::format("{}-{:06x}", 1700000000000 + k, k); };
  for (int k = 0; k < 400; ++k) put(folder_ / (id_of(k) + ".json"), chat_text(id_of(k), 1000 + k % 37));
  (void)chat_list_indexed(folder_, 0ns);
  wait_for_head_index_writes();
  for (int k = 0; k < 400; k += 3) put(folder_ / (id_of(k) + ".json"), chat_text(id_of(k), 2000 + k, "Yeniden"));
  for (int k = 1; k < 400; k += 7) fs::remove(folder_ / (id_of(k) + ".json"));
  for (int k = 400; k < 420; ++k) put(folder_ / (id_of(k) + ".json"), chat_text(id_of(k), 3000 - k));
  put(folder_ / (id_of(2) + ".json"), "{\"id\":");  // now refused

  EXPECT_EQ(ids_of(chat_list_indexed(folder_, 0ns)), ids_of(chat_list_scan(folder_)));
  wait_for_head_index_writes();
  const auto index = load_head_index(folder_);
  ASSERT_TRUE(index);
  std::size_t files = 0;
  for (const auto& f : fs::directory_iterator(folder_)) {
    const std::string name = f.path().filename().string();
    if (f.path().extension() != ".json") continue;
    ++files;
    SCOPED_TRACE(name);
    const auto it = index->entries.find(name);
    ASSERT_NE(it, index->entries.end());
    struct stat st {};
    ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
    EXPECT_EQ(it->second.stamp.size, static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(it->second.stamp.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(it->second.stamp.modified_ns, st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec);
    const auto head = parse_chat_head(slurp(f.path()));
    ASSERT_EQ(it->second.head.has_value(), head.has_value());
    if (head) {
      EXPECT_EQ(ids_of({*it->second.head}), ids_of({*head}));
      EXPECT_EQ(it->second.head->updated_at, head->updated_at);
    }
  }
  EXPECT_EQ(index->entries.size(), files);

  std::vector<std::thread> lists;
  for (int t = 0; t < 4; ++t) {
    lists.emplace_back([&] {
      for (int n = 0; n < 5; ++n) (void)chat_list_indexed(folder_, 0ns);
    });
  }
  for (int k = 0; k < 60; ++k) {
    SavedChat draft;
    draft.provider = "p";
    draft.messages = {Json::parse(R"({"role":"user","text":"aynı anda"})")};
    ASSERT_TRUE(save_chat(folder_, std::nullopt, draft, 5000 + static_cast<std::uint64_t>(k)));
  }
  for (auto& t : lists) t.join();
  wait_for_head_index_writes();
  EXPECT_EQ(ids_of(chat_list_indexed(folder_, 0ns)), ids_of(chat_list_scan(folder_)));
  wait_for_head_index_writes();
  EXPECT_TRUE(load_head_index(folder_));
  EXPECT_FALSE(fs::exists(folder_ / (std::string(kHeadIndexName) + ".tmp")));
}

TEST_F(HeadIndexTest, TheIndexReaderRefusesEveryCutAndEveryChangedByte) {
  HeadIndex index;
  index.written_ns = 123;
  index.entries["a.json"] = IndexEntry{{1, 2, 3, 4}, Head{"a", "Başlık", "p", 5, 6, 7}};
  index.entries["b.json"] = IndexEntry{{8, 9, 10, 11}, std::nullopt};
  const std::string bytes = head_index_bytes(index);
  auto back = parse_head_index(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->written_ns, 123);
  EXPECT_EQ(back->entries.at("a.json").stamp, (FileStamp{1, 2, 3, 4}));
  EXPECT_EQ(back->entries.at("a.json").head->title, "Başlık");
  EXPECT_FALSE(back->entries.at("b.json").head);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(parse_head_index(bytes.substr(0, n))) << "cut at " << n;
    std::string changed = bytes;
    changed[n] ^= 0x20;
    EXPECT_FALSE(parse_head_index(changed)) << "byte " << n;
  }
  EXPECT_FALSE(parse_head_index(bytes + "x"));
}

// Damage seldom stops at one byte: no two flipped bits anywhere in a body
// leave its checksum unchanged.
TEST(HeadIndexChecksum, EveryTwoFlippedBitsChangeIt) {
  std::string body(160, '\0');
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  for (char& c : body) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::uint64_t whole = head_index_checksum(body);
  const std::size_t bits = body.size() * 8;
  std::size_t missed = 0;
  for (std::size_t i = 0; i < bits; ++i) {
    body[i / 8] ^= static_cast<char>(1u << (i % 8));
    for (std::size_t j = i + 1; j < bits; ++j) {
      body[j / 8] ^= static_cast<char>(1u << (j % 8));
      if (head_index_checksum(body) == whole) ++missed;
      body[j / 8] ^= static_cast<char>(1u << (j % 8));
    }
    body[i / 8] ^= static_cast<char>(1u << (i % 8));
  }
  EXPECT_EQ(missed, 0u);
}

}  // namespace
}  // namespace zelvo::chats
