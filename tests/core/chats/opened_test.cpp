// Opening a saved chat reads the file as a stream and keeps the chat log as
// text: whatever the file holds, it must come to what the full reader makes
// of it, field for field and sentence for sentence.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "chats/opened.h"
#include "chats/opened_plain.h"
#include "chats/saved.h"
#include "fakes/test_env.h"

namespace zelvo::chats {
namespace {

namespace fs = std::filesystem;

// The extra text goes in right behind the value of messages, before the closing brace, so it must
// bring its own leading comma, as in ,"history":null. The messages argument is pasted in as it is,
// which lets a case put broken JSON at that place.
std::string head(std::string_view messages = "[]", std::string_view extra = "") {
  return std::string(R"({"id":"1-a","title":"t","provider":"gemini","created_at":5,"updated_at":6,"messages":)") +
         std::string(messages) + std::string(extra) + "}";
}

// The pieces are put together with nothing between them, so the commas and brackets of the log
// must already be inside the pieces themselves.
std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

// Entries enough to pass one piece of text, with a table and code in each.
std::string long_log() {
  // Each of the 3000 entries carries 400 letters x, at least 1,200,000 bytes together, which is
  // more than the 1,048,576 that expect_same allows one piece.
  std::string log = "[";
  for (int i = 0; i < 3000; ++i) {
    // The comma comes before each entry but the first, so the array ends without a trailing comma,
    // which would make it broken JSON.
    if (i) log += ',';
    // These are raw strings, so \n reaches the JSON as a backslash and an n, an escape for the
    // reader to decode. A real line break there would be a control character inside a text. Even
    // ids are user entries, odd ones assistant entries.
    log += R"({"id":)" + std::to_string(i) + R"(,"role":")" + (i % 2 ? "assistant" : "user") +
           R"(","text":"Kira bedelinin tespiti davası: | a | b |\n```\nkod\n``` )" + std::string(400, 'x') +
           R"(","sources":[{"t":"Yargıtay","n":1.5}]})";
  }
  return log + "]";
}

// Compares field by field with EXPECT, so one run shows each field that differs. The name is
// streamed into each check because many cases share these lines and would otherwise look alike in
// a failure.
void expect_same(const OpenedChat& opened, const SavedChat& full, const std::string& name) {
  EXPECT_EQ(opened.id, full.id) << name;
  EXPECT_EQ(opened.title, full.title) << name;
  EXPECT_EQ(opened.provider, full.provider) << name;
  EXPECT_EQ(opened.model, full.model) << name;
  EXPECT_EQ(opened.created_at, full.created_at) << name;
  EXPECT_EQ(opened.updated_at, full.updated_at) << name;
  // The full reader holds parsed entries and the opened chat holds text, so the entries are
  // gathered in one array and written out by dump_json. The comparison is then byte for byte: key
  // order, number spelling and escapes count, not just equal values.
  Json messages = Json::array();
  for (const auto& m : full.messages) messages.push_back(m);
  EXPECT_EQ(joined(opened.messages_json), dump_json(messages)) << name;
  // No piece may be larger than 1 MiB (1,048,576 bytes). Together with the equality above, this
  // forces the long log to arrive in at least two pieces.
  for (const auto& piece : opened.messages_json) EXPECT_LE(piece.size(), std::size_t{1} << 20) << name;
  EXPECT_EQ(opened.history, full.history) << name;
  EXPECT_EQ(opened.agent_session, full.agent_session) << name;
  EXPECT_EQ(opened.turn_starts, full.turn_starts) << name;
  EXPECT_EQ(opened.folders, full.folders) << name;
}

// Runs the table twice. The first pass goes through a file and holds open_saved_chat against
// read_saved_chat, errors included. The second feeds the same texts from memory to read_plain_chat
// and also checks which of them it takes.
TEST(OpenedChats, ReadAsTheFullReaderReadsThemAndRefuseWhatItRefuses) {
  // 600 opening and 600 closing brackets balance, so depth alone sets this log apart from an
  // ordinary nested array.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += '[';
  for (int i = 0; i < 600; ++i) deep += ']';
  // A case has no expected result of its own: what the full reader makes of the text is the
  // expectation. The name does more than label a failure, since the second pass looks it up in the
  // list called quick.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the required keys", head()},
      {"every key", R"({"id":"1-a","title":"Kira","provider":"anthropic","model":"m","created_at":5,"updated_at":6,)"
                    R"("messages":[{"role":"user","text":"İlk","z":1,"a":[1,{"y":2,"b":3}]},{"text":"Yanıt","role":"assistant"}],)"
                    R"("history":[{"role":"user","content":[{"type":"text","text":"İlk"}]}],"agent_session":"s",)"
                    R"("turn_starts":[0,3],"folders":["/ev/Evrak"]})"},
      {"keys in another order", R"({"messages":[{"b":1,"a":2}],"updated_at":6,"history":[[]],"id":"1-a","title":"t",)"
                                R"("provider":"p","created_at":5})"},
      {"numbers and escapes kept as the writer writes them",
       head(R"([1.0,-0,1e400,12345678901234567890,-5,2.5e-3,"\u00e7\/\n\u0000\"\\",true,false,null,{},[]])")},
      {"numbers and escapes the file holds otherwise",
       head(R"([1.0,-0,1E2,12345678901234567890,-5,2.5e-3,"\u00e7\/\n\u0000\"\\",true,false,null,{},[]])")},
      {"a number too large", head(R"([1e400])")},
      {"a long log in several pieces", head(long_log())},
      {"unknown keys", head("[]", R"(,"extra":{"x":[1,{"y":2}]},"z":null)")},
      {"white space around", "\n\t " + head() + " \r\n"},
      {"a byte order mark", "\xEF\xBB\xBF" + head()},
      {"the array form", R"(["1-a","t","gemini",null,5,6,[{"r":1}],[{"r":1}],"s",[0],["/a"]])"},
      {"the array form without its tail", R"(["1-a","t","gemini",null,5,6,[]])"},
      {"the array form too short", R"(["1-a","t","gemini",null,5,6])"},
      {"the array form too long", R"(["1-a","t","gemini",null,5,6,[],[],null,[],[],1])"},
      {"a repeated key", R"({"id":"1-a","id":"1-b","title":"t","provider":"g","created_at":5,"updated_at":6,"messages":[]})"},
      {"a repeated key in an entry", head(R"([{"role":"user","role":"assistant"}])")},
      {"a repeated key in history", head("[]", R"(,"history":[{"a":1,"a":2}])")},
      {"a repeated key in an unknown value", head("[]", R"(,"x":{"a":1,"a":2})")},
      {"nesting too deep in the log", head(deep)},
      {"history null", head("[]", R"(,"history":null)")},
      {"history a text", head("[]", R"(,"history":"h")")},
      {"the log an object", head(R"({"a":1})")},
      {"the log missing", R"({"id":"1","title":"t","provider":"p","created_at":5,"updated_at":6})"},
      {"the log missing and the id a number", R"({"id":1,"title":"t","provider":"p","created_at":5,"updated_at":6})"},
      {"title missing and id a number", R"({"id":1,"provider":"p","created_at":5,"updated_at":6,"messages":[]})"},
      {"id an array", R"({"id":["1"],"title":"t","provider":"p","created_at":5,"updated_at":6,"messages":[]})"},
      {"model a number", head("[]", R"(,"model":5)")},
      {"agent session an object", head("[]", R"(,"agent_session":{})")},
      {"created_at a fraction", R"({"id":"1","title":"t","provider":"p","created_at":1.5,"updated_at":6,"messages":[]})"},
      {"updated_at negative", R"({"id":"1","title":"t","provider":"p","created_at":5,"updated_at":-6,"messages":[]})"},
      {"updated_at a text", R"({"id":"1","title":"t","provider":"p","created_at":5,"updated_at":"6","messages":[]})"},
      {"a negative turn start", head("[]", R"(,"turn_starts":[0,-1])")},
      {"a turn start that is a list", head("[]", R"(,"turn_starts":[0,[1]])")},
      {"turn starts null", head("[]", R"(,"turn_starts":null)")},
      {"a folder that is a number", head("[]", R"(,"folders":["/a",1])")},
      {"folders an object", head("[]", R"(,"folders":{"a":"/a"})")},
      {"two faults: the first in the reader's order wins", R"({"id":"1","title":"t","provider":"p","created_at":5,)"
                                                          R"("updated_at":6,"messages":[],"folders":[1],"model":2})"},
      {"trailing text", head() + " x"},
      {"two objects", head() + head()},
      {"cut short", head().substr(0, 40)},
      {"empty", ""},
      {"white space only", "  \n"},
      {"a text", "\"sohbet\""},
      {"a number", "5"},
      {"not UTF-8 in a text", R"({"id":"1-a","title":")" "\xff\xfe" R"(","provider":"p"})"},
      {"not UTF-8 after a fault", head("[]", R"(,"x":{"a":1,"a":2},"y":")" "\xc3" R"(")")},
      {"escapes of every kind", head(R"(["\ud83d\ude00\u00e7\u0041\u001f\u007f\b\f\r\t\"\\\/", {"k\u00e7\n":"\u2028"}])",
                                     R"(,"history":[{"t":"\ud834\udd1e\n"}],"folders":["\u0130\u015f"])")},
      {"a lone low surrogate", head(R"(["\udc00"])")},
      {"a high surrogate alone", head(R"(["\ud800x"])")},
      {"a high surrogate and no low one", head(R"(["\ud800\u0041"])")},
      {"a bad escape", head(R"(["\x"])")},
      {"a control character in a text", head("[\"a\tb\"]")},
      {"an overlong form", head("[\"\xc0\xaf\"]")},
      {"a surrogate as UTF-8", head("[\"\xed\xa0\x80\"]")},
      {"past U+10FFFF", head("[\"\xf4\x90\x80\x80\"]")},
      {"a cut sequence", head("[\"\xe2\x82\"]")},
      {"four-byte characters", head("[\"\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xe2\x80\xa8\"]")},
      {"numbers the writer does not write", head(R"([01])")},
      {"a lone minus", head(R"([-])")},
      {"a number and a letter", head(R"([1x])")},
      {"huge whole numbers", head(R"([999999999999999999,-999999999999999999,9223372036854775808,18446744073709551616])")},
      {"a literal cut short", head(R"([tru])")},
      {"a missing comma", head(R"([1 2])")},
      {"a trailing comma", head(R"([1,])")},
      {"a trailing comma in an object", head(R"([{"a":1,}])")},
      {"a key not a text", head(R"([{1:2}])")},
      {"nesting at the quick reader's bound", head(std::string(70, '[') + std::string(70, ']'))},
      {"created_at too large", R"({"id":"1","title":"t","provider":"p","created_at":18446744073709551616,"updated_at":6,"messages":[]})"},
      {"created_at with a leading zero", R"({"id":"1","title":"t","provider":"p","created_at":05,"updated_at":6,"messages":[]})"},
      {"an empty chat object", "{}"},
  };
  // The quick reader takes the files this program writes; whatever it takes,
  // at whatever size the reads come, it reads as the full reader does.
  const std::vector<std::string> quick = {"the required keys",     "every key",
                                          "keys in another order", "numbers and escapes the file holds otherwise",
                                          "a long log in several pieces", "unknown keys",
                                          "white space around",   "a byte order mark",
                                          "escapes of every kind", "four-byte characters",
                                          "huge whole numbers"};
  // mkdtemp writes the six letters it picks over the X's in place, so the template has to be a
  // mutable string and not a literal.
  std::string tmpl = (fs::temp_directory_path() / "zelvo-opened-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const fs::path folder = root / "chats";
  // Each case overwrites the same 1-a.json, and both readers are asked for the id 1-a even where
  // the text holds another id or none.
  for (const auto& [name, text] : cases) {
    ::zelvo::testing::put(folder / "1-a.json", text);
    const auto full = read_saved_chat(folder, "1-a");
    const auto opened = open_saved_chat(folder, "1-a");
    // This has to be an ASSERT: the lines below use the value or the error of both results, which
    // is sound only when the two agree. When they differ, exactly one of them holds an error, and
    // the conditional picks that one for the message.
    ASSERT_EQ(opened.has_value(), full.has_value()) << name << ": " << (full ? opened.error() : full.error());
    if (!full) {
      // Refusing is not enough, the sentence must match too. A chat with a bad folders and a bad
      // model shows that the order in which faults are looked for is part of the result.
      EXPECT_EQ(opened.error(), full.error()) << name;
      continue;
    }
    expect_same(*opened, *full, name);
  }
  // This pass leaves out the files and their error sentences: the quick reader answers with a
  // bool, so the checks are whether it takes the text and what it then fills in.
  for (const auto& [name, text] : cases) {
    const auto full = parse_saved_chat(text);
    // A case whose name is not in the list must be declined by the quick reader. Whoever adds a
    // case it should take has to add the name to the list too, spelled the same.
    const bool expected = std::find(quick.begin(), quick.end(), name) != quick.end();
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, text.size() + 1}) {
      TextSource source(text, chunk);
      // A fresh chat for each read size, so fields filled by an earlier read cannot make a later
      // one look right.
      OpenedChat opened;
      const bool taken = read_plain_chat(source, opened);
      EXPECT_EQ(taken, expected) << name << " in reads of " << chunk;
      if (!taken) continue;
      // Taking a text the full reader refuses would be a failure in itself, and full must hold a
      // value before it is dereferenced below.
      ASSERT_TRUE(full.has_value()) << name;
      expect_same(opened, *full, name + " in reads of " + std::to_string(chunk));
    }
  }

  // The slash makes the id invalid, while bbb is a valid id without a file, so the two get
  // different sentences.
  EXPECT_EQ(open_saved_chat(folder, "ab/c").error(), "Geçersiz sohbet.");
  EXPECT_EQ(open_saved_chat(folder, "bbb").error(), "Sohbet bulunamadı.");
  // A folder standing under a chat's file name is reported just like a missing chat.
  fs::create_directories(folder / "ccc.json");
  EXPECT_EQ(open_saved_chat(folder, "ccc").error(), "Sohbet bulunamadı.");
  // With an error_code, remove_all reports a failure there instead of throwing, so trouble in the
  // clean-up does not fail the test.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelvo::chats
