// Rewinding a session: when it is cut and when it is rebuilt, and the
// transcript the rebuild leaves for the next turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "chats/rewind.h"

namespace zelvo::chats {
namespace {

// turn_starts [0, 4, 9] over a history of 12 entries, with every flag an
// agent session would have set.
ChatSession three_turns() {
  ChatSession s;
  // Each entry holds its own index, so the last entry left shows where a cut was made: after a cut
  // to 4 entries it must be 3.
  for (int i = 0; i < 12; ++i) s.history.push_back(Json(i));
  s.turn_starts = {0, 4, 9};
  // These fields get values that differ from an empty session, so a check can tell a field that
  // was cleared from one that was left alone.
  s.pending_context = "önceki not";
  s.sent_listing = "liste";
  s.sent_rules = "kurallar";
  s.templates_sent = true;
  s.petition_sent = true;
  s.folders = {"/ev/Evrak"};
  s.history_provider = chat::Provider::gemini;
  return s;
}

// What the log holds before the turn. It matters when the session is rebuilt, where these two
// entries become the pending context. A cut leaves the context as it was.
const Json kBefore = Json::parse(R"([{"role":"user","text":"Soru"},{"role":"assistant","text":"Yanıt"}])");

// The rows mark out the condition for a cut: the log counts as many turns as there are starts, the
// turn exists, its start is not past the history's end, and no agent session is held. Each rebuild
// row breaks one of these. A cut at turn 2 with starts 0, 4, 9 leaves nine entries and the starts
// 0 and 4.
TEST(Rewind, CutsWhenTheSessionMatchesTheLogAndRebuildsOtherwise) {
  struct Case {
    std::string name;
    std::uint64_t turn, turns;
    bool agent = false;
    std::vector<std::uint64_t> starts = {0, 4, 9};
    RewindWay way;
    // Rebuild rows leave out the last two fields, since a rebuild empties both the history and the
    // starts whatever they held.
    std::size_t history_left = 0;
    std::vector<std::uint64_t> starts_left = {};
  };
  const std::vector<Case> cases = {
      {"the second of three turns", 1, 3, false, {0, 4, 9}, RewindWay::cut, 4, {0}},
      {"the first turn", 0, 3, false, {0, 4, 9}, RewindWay::cut, 0, {}},
      {"the last turn", 2, 3, false, {0, 4, 9}, RewindWay::cut, 9, {0, 4}},
      {"a start at the history's end", 2, 3, false, {0, 4, 12}, RewindWay::cut, 12, {0, 4}},
      {"equal starts after a stop", 2, 3, false, {0, 4, 4}, RewindWay::cut, 4, {0, 4}},
      {"the log counts fewer turns", 1, 2, false, {0, 4, 9}, RewindWay::rebuild},
      {"an interjection: one user entry more", 1, 4, false, {0, 4, 9}, RewindWay::rebuild},
      {"a turn that does not exist yet", 3, 3, false, {0, 4, 9}, RewindWay::rebuild},
      {"an agent session holds the conversation", 1, 3, true, {0, 4, 9}, RewindWay::rebuild},
      {"a start past the history", 2, 3, false, {0, 4, 13}, RewindWay::rebuild},
  };
  for (const auto& c : cases) {
    ChatSession s = three_turns();
    s.turn_starts = c.starts;
    // three_turns leaves the agent session unset, so the other rows run without one. The history
    // and starts still match the log here, which makes the agent session the sole reason to
    // rebuild.
    if (c.agent) s.agent_session = AgentSession{chat::Provider::claude_code, "ajan-1"};
    // The call changes the session in place and returns the way it took, so the checks below read
    // the same object.
    EXPECT_EQ(rewind_session(s, c.turn, c.turns, kBefore), c.way) << c.name;
    // What neither way touches.
    EXPECT_EQ(s.folders, (std::vector<std::filesystem::path>{"/ev/Evrak"})) << c.name;
    EXPECT_EQ(s.history_provider, chat::Provider::gemini) << c.name;
    if (c.way == RewindWay::cut) {
      EXPECT_EQ(s.history.size(), c.history_left) << c.name;
      // Rewinding to the first turn leaves no entries, and back() on an empty vector is undefined.
      if (!s.history.empty()) {
        EXPECT_EQ(s.history.back(), Json(c.history_left - 1)) << c.name;
      }
      EXPECT_EQ(s.turn_starts, c.starts_left) << c.name;
      EXPECT_EQ(s.pending_context, "önceki not") << c.name;
      EXPECT_EQ(s.sent_listing, "liste") << c.name;
      EXPECT_TRUE(s.templates_sent && s.petition_sent) << c.name;
    } else {
      // After a rebuild the earlier conversation lives on as text in the pending context. What was
      // marked as sent is forgotten with the history, so these fields must be reset together.
      EXPECT_TRUE(s.history.empty() && s.turn_starts.empty()) << c.name;
      EXPECT_EQ(s.agent_session, std::nullopt) << c.name;
      EXPECT_EQ(s.sent_listing, std::nullopt) << c.name;
      EXPECT_EQ(s.sent_rules, std::nullopt) << c.name;
      EXPECT_FALSE(s.templates_sent || s.petition_sent) << c.name;
      // The transcript takes the place of the earlier note; it is not added to it.
      EXPECT_EQ(s.pending_context, "Kullanıcı: Soru\n\nAsistan: Yanıt") << c.name;
    }
  }
}

TEST(Rewind, ARebuildWithNothingToTellDropsTheEarlierPendingContext) {
  // One log is empty. The other has entries that all drop out of a transcript: a system entry and
  // a user text of white space.
  for (const char* before : {"[]", R"([{"role":"system","text":"x"},{"role":"user","text":"  \n"}])"}) {
    ChatSession s = three_turns();
    // The log counts 0 turns against three starts, which forces a rebuild.
    EXPECT_EQ(rewind_session(s, 0, 0, Json::parse(before)), RewindWay::rebuild);
    // An empty transcript must leave no context at all, not an empty string, and the old note must
    // not survive it.
    EXPECT_EQ(s.pending_context, std::nullopt) << before;
  }
}

TEST(RewindTranscript, LabelsTrimsAndHidesFileBlocks) {
  struct Case {
    std::string name;
    std::string before;
    std::string transcript;
  };
  // From the first ```json to the end of that text, everything gives way to one marker on its own
  // line, so the word "son" after the block is gone too. White space before the block is trimmed.
  // A skipped entry leaves no label and no blank line behind.
  const std::vector<Case> cases = {
      {"labels and a blank line between",
       R"([{"role":"user","text":"  Soru\n"},{"role":"assistant","text":"Yanıt"}])",
       "Kullanıcı: Soru\n\nAsistan: Yanıt"},
      {"a sentence before a json block",
       R"([{"role":"assistant","text":"Dilekçe hazır. \n```json\n{\"a\":1}\n```\nson"}])",
       "Asistan: Dilekçe hazır.\n[dosya bloğu]"},
      {"a text that begins with a json block", R"([{"role":"assistant","text":"```json\n{}\n```"}])",
       "Asistan: \n[dosya bloğu]"},
      {"only the first block counts", R"([{"role":"user","text":"a ```json x ```json y"}])",
       "Kullanıcı: a\n[dosya bloğu]"},
      {"other roles, blank texts, missing texts and other values left out",
       R"([{"role":"system","text":"s"},{"role":"tool","text":"t"},{"text":"n"},{"role":3,"text":"r"},)"
       R"({"role":"user","text":" \t "},{"role":"assistant"},{"role":"assistant","text":5},"düz",)"
       R"({"role":"user","text":"kalan"}])",
       "Kullanıcı: kalan"},
      {"nothing at all", "[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewind_transcript(Json::parse(c.before)), c.transcript) << c.name;
}

// The label "Kullanıcı: " is 11 characters, so the texts below make joined
// transcripts of exactly 40,000 and 40,001 characters of two-byte letters.
TEST(RewindTranscript, KeepsTheLastFortyThousandCharactersNotBytes) {
  // Builds a log with one user entry of the given number of letters, each two bytes long in UTF-8.
  auto one_user = [](std::size_t letters) {
    std::string text;
    for (std::size_t i = 0; i < letters; ++i) text += "ş";
    Json before = Json::array();
    before.push_back(Json{{"role", "user"}, {"text", text}});
    return before;
  };
  // 11 characters of label and 39,989 letters make 40,000, exactly the limit, so nothing is cut.
  const std::string whole = rewind_transcript(one_user(39'989));
  EXPECT_EQ(char_count(whole), 40'000u);
  // The text is well over 40,000 bytes here, so a limit counted in bytes would already have
  // shortened it.
  EXPECT_GT(whole.size(), 40'000u) << "two bytes a letter";
  EXPECT_TRUE(whole.starts_with("Kullanıcı: ş"));

  // One letter more makes 40,001 characters, the smallest transcript that has to be cut.
  const std::string cut = rewind_transcript(one_user(39'990));
  const std::string marker = "[…önceki kısım kısaltıldı]\n";
  // The marker comes on top of the limit: 40,000 characters of transcript are kept behind it.
  // ASSERT stops the test here because the next line cuts off the marker's length and would mean
  // nothing without it.
  ASSERT_TRUE(cut.starts_with(marker)) << cut.substr(0, 80);
  const std::string kept = cut.substr(marker.size());
  EXPECT_EQ(char_count(kept), 40'000u);
  EXPECT_TRUE(kept.starts_with("ullanıcı: ş")) << "exactly the first character dropped";
}

}  // namespace
}  // namespace zelvo::chats
