// Saved chat files: the strict reader, the writer (read back by python3's
// json), the heads of the history list, chat ids, titles and the
// read-modify-write operations under the chat-file lock.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/process.h"
#include "base/text.h"
#include "chats/saved.h"
#include "fakes/test_env.h"

namespace zelvo::chats {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

// Gives each test a temporary root of its own. The chats folder is named but not created, so a
// test that needs it before the first write makes it itself.
class SavedChats : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-chats-XXXXXX").string();
    // mkdtemp replaces the X's inside the string it is given, which is why tmpl is a local,
    // mutable copy.
    root_ = ::mkdtemp(tmpl.data());
    folder_ = root_ / "chats";
  }
  void TearDown() override {
    // now_millis is not handed a clock but uses the one that was installed, so a clock set by one
    // test must not last into the next.
    set_clock(nullptr);
    // The error_code form keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A chat file as a hand would write it.
  void put_chat(const std::string& name, const std::string& text) { put(folder_ / name, text); }

  // Fills each field with something other than its default, so a field lost on the way to the file
  // or back shows up. The messages have keys out of alphabetical order (z before a, text before
  // role) to catch a writer that sorts them.
  static SavedChat sample(std::string id) {
    SavedChat c;
    c.id = std::move(id);
    c.title = "Kira tespiti";
    c.provider = "anthropic";
    c.model = "claude-x";
    c.created_at = 1700000000000;
    c.updated_at = 1700000001000;
    c.messages = {Json::parse(R"({"role":"user","text":"İlk soru","z":1,"a":[1,{"y":2,"b":3}]})"),
                  Json::parse(R"({"text":"Yanıt","role":"assistant"})")};
    c.history = {Json::parse(R"({"role":"user","content":[{"type":"text","text":"İlk soru"}]})")};
    c.agent_session = "oturum-1";
    c.turn_starts = {0, 3};
    c.folders = {"/ev/Evrak", "/ev/dosya.pdf"};
    return c;
  }

  // The root lies above the chats folder, so tests can put files beside that folder and check what
  // happens outside it.
  fs::path root_;
  fs::path folder_;
};

// The extra text follows the empty messages array and must start with a comma. Without it the text
// is 88 characters long, and two cases below name columns counted from that length, so changing a
// value here can move them.
std::string required_only(std::string_view extra = "") {
  return std::string(R"({"id":"1-a","title":"t","provider":"gemini","created_at":5,"updated_at":6,"messages":[])") +
         std::string(extra) + "}";
}

// The array form gives the fields by position, in the order the writer uses for its keys. Seven
// values, up to the messages, are enough and eleven are the whole; six and twelve are refused. For
// the trailing text, 88 characters and a space put the x in column 90, while a second object
// starts in column 89.
TEST_F(SavedChats, TheStrictReaderAcceptsWhatTheFormatAllowsAndNamesEveryFault) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    // Empty in the rows that must be accepted, where it is not looked at.
    std::string fault = {};  // part of the description
  };
  const std::vector<Case> cases = {
      {"only the required keys", required_only(), true},
      {"unknown keys are ignored", required_only(R"(,"extra":{"x":[1]})"), true},
      {"surrounding white space", "\n  " + required_only() + " \n", true},
      {"nulls for the optional texts", required_only(R"(,"model":null,"agent_session":null)"), true},
      {"the array form",
       R"(["1-a","t","gemini",null,5,6,[],[{"r":1}],"s",[0],["/a"]])", true},
      {"the array form without the optional tail", R"(["1-a","t","gemini",null,5,6,[]])", true},
      {"the array form too short", R"(["1-a","t","gemini",null,5,6])", false, "invalid length"},
      {"the array form too long", R"(["1-a","t","gemini",null,5,6,[],[],null,[],[],1])", false, "invalid length"},
      {"duplicate key", R"({"id":"1-a","id":"1-b","title":"t","provider":"gemini","created_at":5,"updated_at":6,"messages":[]})",
       false, "duplicate key"},
      {"history null", required_only(R"(,"history":null)"), false, "history"},
      {"turn_starts null", required_only(R"(,"turn_starts":null)"), false, "turn_starts"},
      {"folders of numbers", required_only(R"(,"folders":[1])"), false, "folders"},
      {"fractional created_at", R"({"id":"1","title":"t","provider":"p","created_at":1.5,"updated_at":6,"messages":[]})",
       false, "created_at"},
      {"negative updated_at", R"({"id":"1","title":"t","provider":"p","created_at":5,"updated_at":-6,"messages":[]})",
       false, "updated_at"},
      {"negative turn start", required_only(R"(,"turn_starts":[0,-1])"), false, "turn_starts"},
      {"missing messages", R"({"id":"1","title":"t","provider":"p","created_at":5,"updated_at":6})", false,
       "missing field `messages`"},
      {"missing id", R"({"title":"t","provider":"p","created_at":5,"updated_at":6,"messages":[]})", false,
       "missing field `id`"},
      {"a number as title", R"({"id":"1","title":7,"provider":"p","created_at":5,"updated_at":6,"messages":[]})", false,
       "title"},
      {"trailing text", required_only() + " x", false, "1. satır, 90. sütun: değerin ardından fazladan metin var"},
      {"two objects", required_only() + required_only(), false, "1. satır, 89. sütun: değerin ardından fazladan metin var"},
      {"not an object", "\"sohbet\"", false, "SavedChat"},
  };
  for (const auto& c : cases) {
    auto read = parse_saved_chat(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
    // If a faulty text were accepted there would be no error to read. The check above has then
    // already failed, and the remaining cases still run.
    if (!c.ok && !read) {
      EXPECT_NE(read.error().find(c.fault), std::string::npos) << c.name << ": " << read.error();
    }
  }

  // The table checks acceptance alone; here the values are checked. Keys that are absent give no
  // value for the two optional texts and empty lists for the rest.
  auto minimal = parse_saved_chat(required_only());
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->model, std::nullopt);
  EXPECT_EQ(minimal->agent_session, std::nullopt);
  EXPECT_TRUE(minimal->history.empty() && minimal->turn_starts.empty() && minimal->folders.empty());
  EXPECT_EQ(minimal->created_at, 5u);

  // Each position holds a distinct value, so a shift by one place would put something wrong into a
  // field or be refused for its type.
  auto array = parse_saved_chat(R"(["1-a","t","gemini","m",5,6,[{"role":"user"}],[{"r":1}],"s",[0,2],["/a"]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->model, "m");
  EXPECT_EQ(array->agent_session, "s");
  EXPECT_EQ(array->turn_starts, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(array->folders, (std::vector<std::string>{"/a"}));
  EXPECT_EQ(array->messages.size(), 1u);
}

TEST_F(SavedChats, ReadingGivesTheFileSentences) {
  put_chat("bozuk.json", "{");
  // A file that is not UTF-8 gets the same sentence as a missing one, although it exists.
  put_chat("abc.json", "{\"id\":\"abc\",\"title\":\"\xff\xfe\"}");  // not UTF-8
  // This one is well-formed JSON that breaks the format, so it is reported as unreadable, with the
  // reason after the prefix.
  put_chat("def.json", required_only(R"(,"history":null)"));
  EXPECT_EQ(read_saved_chat(folder_, "ab/c").error(), "Geçersiz sohbet.");
  EXPECT_EQ(read_saved_chat(folder_, "aaa").error(), "Sohbet bulunamadı.");
  EXPECT_EQ(read_saved_chat(folder_, "abc").error(), "Sohbet bulunamadı.");
  const auto unreadable = read_saved_chat(folder_, "def");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Sohbet okunamadı: ")) << unreadable.error();
  // The prefix alone would tell the user nothing, so some reason must follow it.
  EXPECT_GT(unreadable.error().size(), std::string_view("Sohbet okunamadı: ").size());
}

TEST_F(SavedChats, AWrittenChatIsCompactKeepsKeyOrderAndReadsBackTheSame) {
  const SavedChat chat = sample("1700000000000-00ab12");
  ASSERT_TRUE(write_saved_chat(folder_, chat));
  // The chat file is the one name left in the folder: the temporary file has to be gone after a
  // successful write.
  EXPECT_EQ(testing::names_in(folder_), (std::vector<std::string>{"1700000000000-00ab12.json"}));
  const fs::path file = folder_ / "1700000000000-00ab12.json";
  const std::string text = slurp(file);
  // The sample's own texts hold neither a line break nor a quote, colon and space in a row, so a
  // hit here could come only from the writer's layout.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("\": "), std::string::npos);

  // python3's json reads the file on its own and reports the key order.
  const std::string script =
      "import json,sys\n"
      "p=sys.argv[1]\n"
      "print(','.join(json.load(open(p),object_pairs_hook=lambda kv:[k for k,_ in kv])))\n"
      "msgs=dict(json.load(open(p),object_pairs_hook=lambda kv:kv))['messages']\n"
      "print(','.join(k for k,_ in msgs[0]))\n"
      "d=json.load(open(p))\n"
      "print(d['model'],d['agent_session'],d['turn_starts'],d['folders'][0],d['messages'][0]['a'][1]['b'])\n";
  // With -c, python3 counts the arguments after the script from sys.argv[1], so the path arrives
  // there without being quoted into the script.
  ProcessOptions o;
  o.argv = {"python3", "-c", script, file.string()};
  auto out = run_and_capture(o);
  ASSERT_TRUE(out) << out.error();
  // Two separate things can go wrong: the process may not run at all, or it may run and end with
  // an error, in which case its error output is the useful message.
  ASSERT_TRUE(out->status.success()) << out->err;
  // The first line is the key order of the whole chat, the second that of the first message, both
  // taken from the pairs as they stand in the file. The third picks values out of different
  // depths; the final 3 is the b inside the second element of a.
  EXPECT_EQ(out->out,
            "id,title,provider,model,created_at,updated_at,messages,history,agent_session,turn_starts,folders\n"
            "role,text,z,a\n"
            "claude-x oturum-1 [0, 3] /ev/Evrak 3\n");

  auto back = read_saved_chat(folder_, chat.id);
  ASSERT_TRUE(back) << back.error();
  // Writing the chat that was read must give the same bytes again, which covers all the written
  // fields without comparing them singly.
  EXPECT_EQ(saved_chat_text(*back), text);
  // The two messages order role and text differently, so each must keep its own order and not a
  // fixed one.
  EXPECT_EQ(back->messages[0].dump(), R"({"role":"user","text":"İlk soru","z":1,"a":[1,{"y":2,"b":3}]})");
  EXPECT_EQ(back->messages[1].dump(), R"({"text":"Yanıt","role":"assistant"})");

  // Absent optional texts are written as null.
  SavedChat bare = sample("2-ff");
  // Clearing both shows that the keys stay in the file with null as their value and are not left
  // out.
  bare.model.reset();
  bare.agent_session.reset();
  ASSERT_TRUE(write_saved_chat(folder_, bare));
  const std::string bare_text = slurp(folder_ / "2-ff.json");
  EXPECT_NE(bare_text.find(R"("model":null)"), std::string::npos);
  EXPECT_NE(bare_text.find(R"("agent_session":null)"), std::string::npos);
}

TEST_F(SavedChats, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
  // The link's target lies outside the chats folder, so a write that followed the link would
  // change a file the chats do not own.
  const fs::path outside = folder_.parent_path() / "dışarıda.txt";
  put(outside, "dokunulmamalı");
  fs::create_directories(folder_);
  // The name is the chat's file name with .tmp added, the place where the writer puts its text
  // before the final name gets it.
  fs::create_symlink(outside, folder_ / "1-abc.json.tmp");
  ASSERT_TRUE(write_saved_chat(folder_, sample("1-abc")));
  EXPECT_EQ(slurp(outside), "dokunulmamalı");
  // symlink_status does not follow links. If the planted link itself had been moved to the final
  // name, this would see a link and not a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / "1-abc.json")));
  // Nothing may be left at the temporary name, and a link that points nowhere would be noticed
  // too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "1-abc.json.tmp")));
}

TEST_F(SavedChats, AFailedWriteKeepsTheOldFileWhole) {
  SavedChat chat = sample("1-abc");
  ASSERT_TRUE(write_saved_chat(folder_, chat));
  const std::string before = slurp(folder_ / "1-abc.json");

  // The temporary file's place is taken by a folder, so it cannot be written.
  fs::create_directories(folder_ / "1-abc.json.tmp");
  // The new title makes the two versions differ, so the comparison below would show even a partial
  // write.
  chat.title = "Yeni ad";
  auto failed = write_saved_chat(folder_, chat);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Sohbet kaydedilemedi: ")) << failed.error();
  // The old text must still be there byte for byte, which holds only if the final name is left
  // alone until the new text is ready.
  EXPECT_EQ(slurp(folder_ / "1-abc.json"), before);

  // A refused id touches nothing; a chats folder that cannot be made is its own sentence.
  chat.id = "../x";
  EXPECT_EQ(write_saved_chat(folder_, chat).error(), "Geçersiz sohbet.");
  // No folder can be made beneath a regular file, whatever rights the test runs with, so this
  // fails everywhere in the same way.
  put(root_ / "dosya", "x");
  chat.id = "1-abc";
  auto no_folder = write_saved_chat(root_ / "dosya" / "chats", chat);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("Sohbet klasörü açılamadı: ")) << no_folder.error();
}

TEST_F(SavedChats, TheListReadsOnlyChatFilesAndSortsNewestFirstStably) {
  // Builds the file text with the real writer. Odd entries are plain strings, not objects, because
  // the list counts entries of either kind.
  auto chat_text = [](const std::string& id, std::uint64_t updated, int messages) {
    SavedChat c;
    c.id = id;
    c.title = "Başlık " + id;
    c.provider = "open_ai";
    c.created_at = 1;
    c.updated_at = updated;
    for (int i = 0; i < messages; ++i) c.messages.push_back(i % 2 ? Json("düz metin") : Json::parse(R"({"role":"user"})"));
    c.history = {Json::parse(R"({"role":"user","content":"uzun"})")};
    return saved_chat_text(c);
  };
  // a1, a3 and a4 share the time 10, which makes the tie that the stable sort must leave in order.
  put_chat("a1.json", chat_text("a1", 10, 2));
  put_chat("a2.json", chat_text("a2", 30, 0));
  put_chat("a3.json", chat_text("a3", 10, 1));
  put_chat("a4.json", chat_text("a4", 10, 3));
  put_chat("dosya-adi.json", chat_text("ic-id", 20, 4));  // listed under its inner id
  // Left out: a temporary file, other extensions, broken and invalid files, a folder.
  put_chat("a5.json.tmp", chat_text("a5", 99, 1));
  put_chat("a6.JSON", chat_text("a6", 99, 1));
  put_chat("a7.txt", chat_text("a7", 99, 1));
  put_chat("a8.json", "{\"id\":\"a8\"");
  put_chat("a9.json", R"({"id":"a9","title":"t","provider":"p","created_at":1.5,"updated_at":99,"messages":[]})");
  put_chat("b1.json", R"({"id":"b1","title":"t","provider":"p","created_at":-1,"updated_at":99,"messages":[]})");
  put_chat("b2.json", R"({"id":"b2","title":"t","provider":"p","created_at":1,"updated_at":99})");
  put_chat("b3.json", R"({"id":"b3","title":"t","provider":"p","created_at":1,"updated_at":99,"messages":{}})");
  put_chat("b4.json", R"({"id":"b4","id":"b4","title":"t","provider":"p","created_at":1,"updated_at":99,"messages":[]})");
  put_chat("b5.json", required_only() + "x");
  put_chat("b6.json", "\xff\xfe");
  fs::create_directories(folder_ / "b7.json");

  const auto heads = chat_list_scan(folder_);
  std::vector<std::string> ids;
  for (const auto& h : heads) ids.push_back(h.id);
  // Equal times keep the order of the directory listing.
  std::vector<std::string> listing;
  // The standard leaves the order of a directory listing open, so it cannot be written into the
  // test. It is read again from the unchanged folder, and the two-letter ids are cut from the
  // names.
  for (const auto& e : fs::directory_iterator(folder_)) {
    const std::string name = e.path().filename().string();
    if (name == "a1.json" || name == "a3.json" || name == "a4.json") listing.push_back(name.substr(0, 2));
  }
  // a2 with time 30 comes first, then ic-id with 20, then the three with 10 in listing order.
  std::vector<std::string> expected = {"a2", "ic-id"};
  expected.insert(expected.end(), listing.begin(), listing.end());
  EXPECT_EQ(ids, expected);

  const auto by_id = [&](const std::string& id) {
    return *std::find_if(heads.begin(), heads.end(), [&](const Head& h) { return h.id == id; });
  };
  EXPECT_EQ(by_id("ic-id").message_count, 4u);
  EXPECT_EQ(by_id("a2").message_count, 0u);
  EXPECT_EQ(by_id("a4").title, "Başlık a4");
  // The exact text fixes the key order of a head and shows that the messages appear as a count and
  // not as content.
  EXPECT_EQ(head_json(by_id("a1")).dump(),
            R"({"id":"a1","title":"Başlık a1","provider":"open_ai","created_at":1,"updated_at":10,"message_count":2})");

  // A folder that does not exist gives an empty list just as an empty folder does; neither is an
  // error.
  EXPECT_TRUE(chat_list_scan(root_ / "yok").empty());
  fs::create_directories(root_ / "bos");
  EXPECT_TRUE(chat_list_scan(root_ / "bos").empty());
}

TEST_F(SavedChats, TheHeadReaderAgreesWithTheFullReaderOnTheArrayForm) {
  // The count is of entries at the top level: 1, [2] and {"a":3} make three, whatever they
  // contain.
  const auto head = parse_chat_head(R"(["x1","t","gemini","m",5,6,[1,[2],{"a":3}],[{"r":1}],null,[0],["/a"]])");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->id, "x1");
  EXPECT_EQ(head->created_at, 5u);
  EXPECT_EQ(head->updated_at, 6u);
  EXPECT_EQ(head->message_count, 3u);
  EXPECT_FALSE(parse_chat_head(R"(["x1","t","gemini","m",5,6])"));
  EXPECT_FALSE(parse_chat_head(R"({"id":"x","title":"t","provider":"p","created_at":1,"updated_at":2,"messages":[{"a":1,"a":2}]})"))
      << "a file the full reader refuses is not listed";
  // Keys the head does not read are skipped whatever they hold.
  EXPECT_TRUE(parse_chat_head(required_only(R"(,"history":null,"model":{"x":[]})")));
}

TEST(ChatIds, OnlyShortHexadecimalIdsWithHyphensAreAccepted) {
  struct Case {
    std::string id;
    bool ok;
  };
  // Hexadecimal digits of either case and hyphens pass, up to 40 characters. That keeps slashes
  // and dots out, so an id cannot lead out of the chats folder.
  const std::vector<Case> cases = {
      {"", false},
      {"1700000000000-0a0b0c", true},
      {"ABCDEF-0123456789-abcdef", true},
      {std::string(40, 'f'), true},
      {std::string(41, 'f'), false},
      {std::string(41, '1'), false},
      {"a/b", false},
      {"a.b", false},
      {"..", false},
      {"abcg", false},
      {"12 34", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_chat_id(c.id), c.ok) << '"' << c.id << '"';
    // Whatever the id check refuses must also give no path, so code that goes through
    // chat_file_path cannot skip the check.
    EXPECT_EQ(chat_file_path("/k", c.id).has_value(), c.ok) << '"' << c.id << '"';
  }
  EXPECT_EQ(chat_file_path("/k", "ab").value(), fs::path("/k/ab.json"));
  // The length is passed because a plain literal would end at the zero byte and leave ab, which is
  // valid. With all four characters the id must be refused.
  EXPECT_EQ(is_valid_chat_id(std::string("ab\0c", 4)), false);
}

TEST(ChatIds, NewIdsAreTheMillisecondsAHyphenAndSixLowercaseHexDigits) {
  // The second part is padded with zeros to six digits, so 5 becomes 000005.
  EXPECT_EQ(format_chat_id(1700000000123, 5), "1700000000123-000005");
  EXPECT_EQ(format_chat_id(7, 0xABCDEF), "7-abcdef");
  // Of a larger number only the low 24 bits are used: 0xFFABCDEF gives abcdef, and the length of
  // an id stays the same.
  EXPECT_EQ(format_chat_id(7, 0xFFABCDEF), "7-abcdef");
  const std::string id = new_chat_id();
  // 13 digits of milliseconds, the hyphen and six hexadecimal digits make 20.
  EXPECT_EQ(id.size(), 20u) << id;
  EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{12}-[0-9a-f]{6}"))) << id;
  EXPECT_TRUE(is_valid_chat_id(id));

  // The fixed clock is set in seconds, and now_millis gives a thousand times that.
  set_clock(std::make_shared<testing::FixedClock>(1700000000));
  EXPECT_EQ(now_millis(), 1700000000000u);
  set_clock(std::make_shared<testing::FixedClock>(-5));
  // A time before 1970 becomes 0; turned into an unsigned number as it is, it would be a huge one.
  EXPECT_EQ(now_millis(), 0u);
  // This test has no fixture to put the clock back, so it does so itself.
  set_clock(nullptr);
}

TEST(ChatTitles, TheFirstUserTextFoldedAndCut) {
  const std::string sixty(60, 'a');
  // 60 letters of two bytes are 120 bytes, so a limit counted in bytes would cut this title in
  // half.
  const std::string sixty_turkish = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "ğ";
    return s;
  }();
  struct Case {
    std::string name;
    std::string messages;
    std::string title;
  };
  // The ellipsis is added after 60 kept characters, not counted among them. The first entry whose
  // role is exactly "user" decides: if its text is missing or not a string, the default title is
  // used even when a later user entry has one. A text of white space gives an empty title, not the
  // default.
  const std::vector<Case> cases = {
      {"white space folded", R"([{"role":"user","text":"  Kira \n\n artışı\u3000 \t davası  "}])", "Kira artışı davası"},
      {"exactly 60", R"([{"role":"user","text":")" + sixty + R"("}])", sixty},
      {"61 cut with an ellipsis", R"([{"role":"user","text":")" + sixty + R"(b"}])", sixty + "…"},
      {"60 two-byte letters whole", R"([{"role":"user","text":")" + sixty_turkish + R"("}])", sixty_turkish},
      {"61 two-byte letters cut", R"([{"role":"user","text":")" + sixty_turkish + R"(ş"}])", sixty_turkish + "…"},
      {"only white space", R"([{"role":"user","text":" \n "}])", ""},
      {"first user text not a string",
       R"([{"role":"assistant","text":"x"},{"role":"user","text":5},{"role":"user","text":"sonra"}])", "Yeni sohbet"},
      {"first user entry without text", R"([{"role":"user"},{"role":"user","text":"sonra"}])", "Yeni sohbet"},
      {"no user entry", R"([{"role":"assistant","text":"x"},{"role":"User","text":"y"}])", "Yeni sohbet"},
      {"other entries passed over",
       R"([{"role":1,"text":"a"},{"text":"b"},{"role":"system","text":"c"},{"role":"user","text":"d"}])", "d"},
  };
  for (const auto& c : cases) {
    // chat_title takes the entries as a vector, so the parsed array is copied over one by one.
    std::vector<Json> messages;
    for (const auto& m : Json::parse(c.messages)) messages.push_back(m);
    EXPECT_EQ(chat_title(messages), c.title) << c.name;
  }
}

TEST_F(SavedChats, SavingTwiceKeepsIdTitleAndCreationTime) {
  SavedChat draft;
  draft.provider = "anthropic";
  draft.messages = {Json::parse(R"({"role":"user","text":"Birinci soru"})")};
  // Without an id a new chat is made. The draft has neither id nor title; save_chat supplies both
  // and returns the id.
  auto first = save_chat(folder_, std::nullopt, draft, 1000);
  ASSERT_TRUE(first) << first.error();

  draft.messages.push_back(Json::parse(R"({"role":"user","text":"İkinci soru"})"));
  draft.provider = "gemini";
  // The first text changes before the second save, so a title worked out again would read
  // differently. The title and the creation time must come from the file, the provider and the
  // messages from the draft.
  draft.messages[0]["text"] = "Değişmiş ilk soru";
  auto second = save_chat(folder_, *first, draft, 2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // The second save wrote over the first file and did not add another.
  EXPECT_EQ(testing::names_in(folder_), (std::vector<std::string>{*first + ".json"}));
  auto chat = read_saved_chat(folder_, *first);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Birinci soru");
  EXPECT_EQ(chat->created_at, 1000u);
  EXPECT_EQ(chat->updated_at, 2000u);
  EXPECT_EQ(chat->provider, "gemini");
  EXPECT_EQ(chat->messages.size(), 2u);

  // A saved id whose file is gone starts a new chat.
  fs::remove(folder_ / (*first + ".json"));
  // With no file there is no title or creation time to keep. The old id is not used again, and the
  // title now comes from the draft's present first text.
  auto third = save_chat(folder_, *first, draft, 3000);
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *first);
  EXPECT_EQ(read_saved_chat(folder_, *third)->title, "Değişmiş ilk soru");
  EXPECT_EQ(read_saved_chat(folder_, *third)->created_at, 3000u);
}

TEST_F(SavedChats, RenamingKeepsEverythingButTheTitle) {
  ASSERT_TRUE(write_saved_chat(folder_, sample("1-a")));
  // 200 characters that alternate between one and two bytes, so counting bytes and counting
  // characters would cut at different places.
  const std::string two_hundred = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += (i % 2 ? "ç" : "k");
    return s;
  }();
  // The white space around the name must go before the cut to 120 characters; otherwise the three
  // leading ones would use up part of the limit.
  ASSERT_TRUE(rename_saved_chat(folder_, "1-a", "  \n" + two_hundred + " "));
  auto chat = read_saved_chat(folder_, "1-a");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, std::string(cut_chars(two_hundred, 120)));
  // Taking over the new title and comparing the whole text shows that nothing else moved. That
  // includes updated_at, so a rename does not push a chat up the list.
  SavedChat expected = sample("1-a");
  expected.title = chat->title;
  EXPECT_EQ(saved_chat_text(*chat), saved_chat_text(expected));

  // A no-break space counts as white space too, so this name is empty after trimming.
  EXPECT_EQ(rename_saved_chat(folder_, "1-a", " \t\u00a0").error(), "Sohbet adı boş olamaz.");
  EXPECT_EQ(rename_saved_chat(folder_, "2-b", "Ad").error(), "Sohbet bulunamadı.");
  EXPECT_EQ(rename_saved_chat(folder_, "x/y", "Ad").error(), "Geçersiz sohbet.");
}

TEST_F(SavedChats, RemovingAChatThatIsGoneSucceeds) {
  ASSERT_TRUE(write_saved_chat(folder_, sample("1-a")));
  EXPECT_TRUE(remove_saved_chat(folder_, "1-a"));
  // The file is already gone at this second call, and that is the state the caller asked for, so
  // it counts as success.
  EXPECT_TRUE(remove_saved_chat(folder_, "1-a"));
  EXPECT_TRUE(testing::names_in(folder_).empty());
  EXPECT_EQ(remove_saved_chat(folder_, "../1-a").error(), "Geçersiz sohbet.");
  // The folder inside makes 2-b.json a folder that is not empty. Removing it must fail and not
  // take its contents along.
  fs::create_directories(folder_ / "2-b.json" / "icerik");
  auto refused = remove_saved_chat(folder_, "2-b");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Sohbet silinemedi: ")) << refused.error();
}

// A rename racing saves of the same chat: whichever comes first, the saves
// after it keep the new title.
TEST_F(SavedChats, ARenameRacingSavesKeepsTheNewTitle) {
  SavedChat draft;
  draft.provider = "anthropic";
  draft.messages = {Json::parse(R"({"role":"user","text":"Eski ad"})")};
  // One round may happen to run the threads one after the other, so the race is repeated with a
  // new chat each time.
  for (int round = 0; round < 30; ++round) {
    auto id = save_chat(folder_, std::nullopt, draft, 1);
    ASSERT_TRUE(id);
    std::thread saver([&] {
      // The draft carries no title, so each save takes it from the file. If reading and writing
      // were not under one lock, a save could read the old title, be overtaken by the rename and
      // then write the old title back.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(save_chat(folder_, *id, draft, 2 + i));
    });
    std::thread renamer([&] { ASSERT_TRUE(rename_saved_chat(folder_, *id, "Yeni ad " + std::to_string(round))); });
    // Both threads must have ended before the file is read, or a save still running could be what
    // the check sees.
    renamer.join();
    saver.join();
    // The title holds the round number, so it differs both from the first text "Eski ad" and from
    // the other rounds.
    EXPECT_EQ(read_saved_chat(folder_, *id)->title, "Yeni ad " + std::to_string(round)) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvo::chats
