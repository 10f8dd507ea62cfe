// The provider conversation format: result messages byte for byte (key order
// included), the readers of tool calls, queued texts, assistant messages and
// the pruning of old page images.
#include <gtest/gtest.h>

#include "base/json.h"
#include "chat/format.h"

namespace zelvo::chat {
namespace {

// Member order survives parsing and dumping: `{"a":1,"text":null,"b":2}` further down comes back
// as a, text, b, not sorted. The byte comparisons in these tests rely on that.
Json j(const char* text) { return Json::parse(text); }

// Wraps the messages in one array so that a whole history compares as a single string; no messages
// would give `[]`.
std::string dump_all(const std::vector<Json>& messages) {
  Json list = Json::array();
  for (const Json& m : messages) list.push_back(m);
  return dump_json(list);
}

// The results of one round in four variants; the call ids come in the kind's own form.
enum class Variant { no_image, one_image, two_images, error };

// Takes ids by position without a bounds check: `two_images` reads `ids[0]` to `ids[2]`, the other
// variants only `ids[0]`. In `two_images` a text-only result sits between the two with pages, so
// the goldens show where each kind puts the images relative to it.
std::vector<ToolResult> round_results(Variant variant, const std::vector<std::string>& ids) {
  switch (variant) {
    case Variant::no_image: return {{ids[0], "Karar bulundu", std::nullopt, false}};
    case Variant::one_image: return {{ids[0], "Sayfa 2", ToolImage{"image/png", "iVBORw0KGgo="}, false}};
    case Variant::two_images:
      return {{ids[0], "Sayfa 1", ToolImage{"image/png", "QUFB"}, false},
              {ids[1], "Karar bulundu", std::nullopt, false},
              {ids[2], "Sayfa 2", ToolImage{"image/jpeg", "QkJC"}, false}};
    case Variant::error: return {{ids[0], "Evrak bulunamadı.", std::nullopt, true}};
  }
  // Reached only by a value outside the four enumerators; it keeps the function from running off
  // its end without a return value.
  return {};
}

// Sixteen cases, four kinds by four variants. Each one feeds the same results through
// `provider_messages` and compares the dumped bytes, so a reordered key or a member added without
// need fails just as a wrong value does.
TEST(ProviderMessages, GoldenBytesForEveryKind) {
  const std::vector<std::string> anthropic_ids{"toolu_1", "toolu_2", "toolu_3"};
  const std::vector<std::string> openai_ids{"call_1", "call_2", "call_3"};
  // Function name, the separator `\x1f`, then the call's own id. The second id has nothing after
  // the separator, and its golden `functionResponse` accordingly has no `id` member. The escape
  // ends before `g` because that is not a hex digit.
  const std::vector<std::string> gemini_ids{"view_document_page\x1fg1", "search_decisions\x1f",
                                            "view_document_page\x1fg3"};
  struct Case {
    Provider kind;
    Variant variant;
    const char* golden;
  };
  // The four `openai_` goldens are used for both `open_ai` and `local`, which pins that the two
  // kinds write the same bytes.
  const char* openai_no_image = R"([{"role":"tool","tool_call_id":"call_1","content":"Karar bulundu"}])";
  // The tool message carries text only. The image follows in a user message, with the result's
  // text repeated in front of it so that the model can tell which page it is looking at.
  const char* openai_one_image =
      R"([{"role":"tool","tool_call_id":"call_1","content":"Sayfa 2"},)"
      R"({"role":"user","content":[{"type":"text","text":"Sayfa 2"},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]}])";
  // The three tool messages stay together and one user message with both images comes after them;
  // the API expects the answers to an assistant's tool calls before any other message. "Karar
  // bulundu" is not repeated there, since that result has no image.
  const char* openai_two_images =
      R"([{"role":"tool","tool_call_id":"call_1","content":"Sayfa 1"},)"
      R"({"role":"tool","tool_call_id":"call_2","content":"Karar bulundu"},)"
      R"({"role":"tool","tool_call_id":"call_3","content":"Sayfa 2"},)"
      R"({"role":"user","content":[{"type":"text","text":"Sayfa 1"},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,QUFB"}},)"
      R"({"type":"text","text":"Sayfa 2"},)"
      R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QkJC"}}]}])";
  // This format has no error flag: a failed result looks like a successful one, and only its text
  // tells them apart.
  const char* openai_error = R"([{"role":"tool","tool_call_id":"call_1","content":"Evrak bulunamadı."}])";
  // Anthropic gets one user message per round; a result's `content` is a plain string without an
  // image and an array of blocks with one, and `is_error` is written even when false. Gemini also
  // gets one message, but with the function responses first and the `inlineData` parts after them,
  // and a failure puts its text under `error` instead of `result`.
  const std::vector<Case> cases = {
      {Provider::anthropic, Variant::no_image,
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"Karar bulundu",)"
       R"("is_error":false}]}])"},
      {Provider::anthropic, Variant::one_image,
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":[)"
       R"({"type":"text","text":"Sayfa 2"},)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}}],)"
       R"("is_error":false}]}])"},
      {Provider::anthropic, Variant::two_images,
       R"([{"role":"user","content":[)"
       R"({"type":"tool_result","tool_use_id":"toolu_1","content":[{"type":"text","text":"Sayfa 1"},)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUFB"}}],"is_error":false},)"
       R"({"type":"tool_result","tool_use_id":"toolu_2","content":"Karar bulundu","is_error":false},)"
       R"({"type":"tool_result","tool_use_id":"toolu_3","content":[{"type":"text","text":"Sayfa 2"},)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"QkJC"}}],"is_error":false}]}])"},
      {Provider::anthropic, Variant::error,
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"Evrak bulunamadı.",)"
       R"("is_error":true}]}])"},
      {Provider::open_ai, Variant::no_image, openai_no_image},
      {Provider::open_ai, Variant::one_image, openai_one_image},
      {Provider::open_ai, Variant::two_images, openai_two_images},
      {Provider::open_ai, Variant::error, openai_error},
      {Provider::local, Variant::no_image, openai_no_image},
      {Provider::local, Variant::one_image, openai_one_image},
      {Provider::local, Variant::two_images, openai_two_images},
      {Provider::local, Variant::error, openai_error},
      {Provider::gemini, Variant::no_image,
       R"([{"role":"user","parts":[{"functionResponse":{"name":"view_document_page",)"
       R"("response":{"result":"Karar bulundu"},"id":"g1"}}]}])"},
      {Provider::gemini, Variant::one_image,
       R"([{"role":"user","parts":[{"functionResponse":{"name":"view_document_page",)"
       R"("response":{"result":"Sayfa 2"},"id":"g1"}},)"
       R"({"inlineData":{"mimeType":"image/png","data":"iVBORw0KGgo="}}]}])"},
      {Provider::gemini, Variant::two_images,
       R"([{"role":"user","parts":[)"
       R"({"functionResponse":{"name":"view_document_page","response":{"result":"Sayfa 1"},"id":"g1"}},)"
       R"({"functionResponse":{"name":"search_decisions","response":{"result":"Karar bulundu"}}},)"
       R"({"functionResponse":{"name":"view_document_page","response":{"result":"Sayfa 2"},"id":"g3"}},)"
       R"({"inlineData":{"mimeType":"image/png","data":"QUFB"}},)"
       R"({"inlineData":{"mimeType":"image/jpeg","data":"QkJC"}}]}])"},
      {Provider::gemini, Variant::error,
       R"([{"role":"user","parts":[{"functionResponse":{"name":"view_document_page",)"
       R"("response":{"error":"Evrak bulunamadı."},"id":"g1"}}]}])"},
  };
  for (const Case& c : cases) {
    // The variant appears in a failure as its enumerator's number: 0 is `no_image`, 3 is `error`.
    SCOPED_TRACE(std::string(provider_id(c.kind)) + " variant " + std::to_string(static_cast<int>(c.variant)));
    const auto& ids = c.kind == Provider::anthropic ? anthropic_ids
                      : c.kind == Provider::gemini  ? gemini_ids
                                                    : openai_ids;
    // `golden` is a `const char*`, but the left side is a `std::string`, so the texts are compared
    // and not the pointers.
    EXPECT_EQ(dump_all(provider_messages(c.kind, round_results(c.variant, ids))), c.golden);
  }
}

TEST(ProviderMessages, NoResultsAndNoHistoryKind) {
  // A round without results must give no message at all, rather than a user message with an empty
  // list.
  for (Provider kind : all_providers) EXPECT_TRUE(provider_messages(kind, {}).empty()) << provider_id(kind);
  // `claude_code` yields no messages even when there is a result to write.
  EXPECT_TRUE(provider_messages(Provider::claude_code, {{"c", "x", std::nullopt, false}}).empty());
}

// The Gemini call id carries the function name and the call's own id; its
// result finds its way back to both.
TEST(GeminiCallIds, RoundTripThroughTheResult) {
  // Covers what the reader has to tolerate: parts that are no call, `args` that are an array or a
  // string, an empty id, a numeric id and a missing name.
  const Json parts = j(R"([
    {"text":"Bakıyorum"},
    {"functionCall":{"name":"search_decisions","args":{"phrase":"kira"},"id":"fc1"}},
    {"functionCall":{"name":"get_decision","args":[1]}},
    {"functionCall":{"name":"web_fetch","args":"https://example.com","id":""}},
    {"thoughtSignature":"c2ln","functionCall":{"id":7,"args":{"a":1}}},
    {"functionResponse":{"name":"not a call"}}
  ])");
  const std::vector<ToolCall> calls = gemini_function_calls(parts);
  // Arguments that are not an object become `{}`, and an empty or numeric id counts as none. The
  // separator is written even then, so `get_decision` becomes `get_decision\x1f`. The first
  // literal is split because `f` and `c` are hex digits and would otherwise be read as part of the
  // escape.
  const std::vector<ToolCall> want = {
      {"search_decisions\x1f" "fc1", "search_decisions", j(R"({"phrase":"kira"})")},
      {"get_decision\x1f", "get_decision", Json::object()},
      {"web_fetch\x1f", "web_fetch", Json::object()},
      {"\x1f", "", j(R"({"a":1})")},
  };
  EXPECT_EQ(calls, want);

  std::vector<ToolResult> results;
  // Only the id is handed on, not `call.name`, so the names in the messages below can come from
  // nowhere but the id.
  for (const ToolCall& call : calls) results.push_back({call.id, "ok", std::nullopt, false});
  // A call id without the separator was not written by us; it is all name.
  results.push_back({"plain_name", "ok", std::nullopt, false});
  // `search_decisions\x1ffc1` is split back into the name and the id `fc1`. Where nothing follows
  // the separator the `id` member is left out, not written as an empty string.
  EXPECT_EQ(dump_all(provider_messages(Provider::gemini, std::move(results))),
            R"([{"role":"user","parts":[)"
            R"({"functionResponse":{"name":"search_decisions","response":{"result":"ok"},"id":"fc1"}},)"
            R"({"functionResponse":{"name":"get_decision","response":{"result":"ok"}}},)"
            R"({"functionResponse":{"name":"web_fetch","response":{"result":"ok"}}},)"
            R"({"functionResponse":{"name":"","response":{"result":"ok"}}},)"
            R"({"functionResponse":{"name":"plain_name","response":{"result":"ok"}}}]}])");
  // The reader wants an array of parts; a single part given as a bare object yields no calls.
  EXPECT_TRUE(gemini_function_calls(j(R"({"functionCall":{"name":"x"}})")).empty());
}

TEST(AnthropicToolUses, MissingAndOddMembers) {
  // The type must match exactly, so `TOOL_USE` is passed over, as are a numeric type and elements
  // that are not objects. None of these stops the blocks around them from being read.
  const Json blocks = j(R"([
    {"type":"text","text":"Arıyorum"},
    {"type":"tool_use","id":"toolu_1","name":"search_decisions","input":{"phrase":"kira","page":2}},
    {"type":"tool_use"},
    {"type":"tool_use","id":5,"name":null,"input":[1]},
    {"type":"thinking","thinking":"…","signature":"s"},
    {"type":"TOOL_USE","id":"x","name":"y"},
    {"type":7},
    "tool_use",
    null
  ])");
  // A bare `tool_use` block still counts as a call, with empty id and name. Unlike the Gemini
  // reader, this one keeps `input` as it came: null when missing, and `[1]` stays an array.
  const std::vector<ToolCall> want = {
      {"toolu_1", "search_decisions", j(R"({"phrase":"kira","page":2})")},
      {"", "", Json(nullptr)},
      {"", "", j("[1]")},
  };
  EXPECT_EQ(anthropic_tool_uses(blocks), want);
  EXPECT_TRUE(anthropic_tool_uses(j(R"({"type":"tool_use"})")).empty());
}

TEST(AppendTextField, GrowsTheMemberInPlace) {
  // `object` is the value before the append and `want` the dump after it; `piece` is the text to
  // add.
  struct Case {
    const char* name;
    Json object;
    const char* piece;
    const char* want;
  };
  // A string member grows; a member of another type is overwritten without moving, which the cases
  // with neighbouring keys check. A null value turns into an object first, while arrays and plain
  // strings come back unchanged.
  const std::vector<Case> cases = {
      {"missing member", j(R"({"type":"text"})"), "Mer", R"({"type":"text","text":"Mer"})"},
      {"text grows", j(R"({"type":"text","text":"Mer"})"), "haba", R"({"type":"text","text":"Merhaba"})"},
      {"number is replaced in its place", j(R"({"text":5,"type":"text"})"), "a", R"({"text":"a","type":"text"})"},
      {"null is replaced in its place", j(R"({"a":1,"text":null,"b":2})"), "x", R"({"a":1,"text":"x","b":2})"},
      {"object member is replaced", j(R"({"text":{"x":1}})"), "y", R"({"text":"y"})"},
      {"empty piece still sets the member", j(R"({})"), "", R"({"text":""})"},
      {"null value becomes an object", Json(nullptr), "x", R"({"text":"x"})"},
      {"an array is left alone", j("[1]"), "x", "[1]"},
      {"a text is left alone", Json("metin"), "x", R"("metin")"},
  };
  // Iterates over copies, because `append_text_field` changes its first argument and the table is
  // const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    append_text_field(c.object, "text", c.piece);
    EXPECT_EQ(dump_json(c.object), c.want);
  }
}

TEST(ToolInput, SlotsAndTheirArgumentText) {
  // Each slot is id, name and raw argument text. Text that is empty or only whitespace means no
  // arguments and becomes `{}`. The slot with an empty id and name is kept, so the calls still
  // match the slots by position.
  const auto calls = parse_tool_input({
      {"call_1", "search_decisions", R"({"phrase":"kira"})"},
      {"call_2", "list", " \n\t "},
      {"call_3", "pages", "[1,2]"},
      {"", "", ""},
      {"call_5", "dup", R"({"a":1,"a":2})"},
  });
  // Must stop the test on failure, since `*calls` is read below.
  ASSERT_TRUE(calls) << calls.error();
  // Arguments need not be an object: `[1,2]` passes through as an array. For a repeated key the
  // last value wins, so `{"a":1,"a":2}` gives 2.
  const std::vector<ToolCall> want = {
      {"call_1", "search_decisions", j(R"({"phrase":"kira"})")},
      {"call_2", "list", Json::object()},
      {"call_3", "pages", j("[1,2]")},
      {"", "", Json::object()},
      {"call_5", "dup", j(R"({"a":2})")},
  };
  EXPECT_EQ(*calls, want);

  // A truncated object, text after a complete value, a bare word and single quotes. Each stands
  // between two readable slots, so the test also shows that one bad slot fails the whole list
  // instead of being dropped.
  for (const char* bad : {R"({"phrase":)", R"({"a":1} x)", "kira", "{'a':1}"}) {
    SCOPED_TRACE(bad);
    const auto failed = parse_tool_input({{"call_1", "ok", "{}"}, {"call_2", "bad", bad}, {"call_3", "ok", "{}"}});
    ASSERT_FALSE(failed);
    const std::string prefix = "Araç girdisi okunamadı: ";
    EXPECT_EQ(failed.error().substr(0, prefix.size()), prefix);
    EXPECT_EQ(failed.error(), tool_input_unreadable);  // in Turkish: the reader's English stays out
  }
  // No slots is a success with zero calls, not an error.
  EXPECT_EQ(parse_tool_input({})->size(), 0u);

  // A parsed value passes through unchanged, whereas an error of any wording given here is swapped
  // for the fixed `tool_input_unreadable`.
  EXPECT_EQ(tool_input_result(Json::array({1})), Json::array({1}));
  EXPECT_EQ(tool_input_result(fail("unexpected end of input")).error(), tool_input_unreadable);
  EXPECT_EQ(tool_input_value("  "), Json::object());
  EXPECT_EQ(tool_input_value(R"("metin")"), Json("metin"));
}

TEST(HistoryEntries, UserAndAssistantMessages) {
  // Anthropic and local take the text directly as `content`; Gemini has no such member and wants a
  // list of parts.
  EXPECT_EQ(dump_json(user_message(Provider::anthropic, "Soru")), R"({"role":"user","content":"Soru"})");
  EXPECT_EQ(dump_json(user_message(Provider::local, "Soru")), R"({"role":"user","content":"Soru"})");
  EXPECT_EQ(dump_json(user_message(Provider::gemini, "Soru")), R"({"role":"user","parts":[{"text":"Soru"}]})");

  // Slots never announced and text blocks that stayed empty are not stored;
  // a text block without `text` is.
  std::vector<std::optional<Json>> blocks = {
      j(R"({"type":"thinking","thinking":"Düşünce","signature":"c2ln"})"),
      std::nullopt,
      j(R"({"type":"text","text":""})"),
      j(R"({"type":"text","text":"Cevap"})"),
      j(R"({"type":"text"})"),
      j(R"({"type":"tool_use","id":"toolu_1","name":"ara","input":{}})"),
      j(R"({"type":"redacted_thinking","data":"x"})"),
  };
  // Of seven slots five remain, in their old order. The thinking block keeps its signature, which
  // the API checks when the block is sent back.
  EXPECT_EQ(dump_json(anthropic_assistant_message(std::move(blocks))),
            R"({"role":"assistant","content":[{"type":"thinking","thinking":"Düşünce","signature":"c2ln"},)"
            R"({"type":"text","text":"Cevap"},{"type":"text"},)"
            R"({"type":"tool_use","id":"toolu_1","name":"ara","input":{}},{"type":"redacted_thinking","data":"x"}]})");

  // Without text `content` is null rather than an empty string, and without calls there is no
  // `tool_calls` member.
  EXPECT_EQ(dump_json(openai_assistant_message("", {})), R"({"role":"assistant","content":null})");
  // The arguments are stored as the raw text, not parsed and written anew: the space in `{"q": 1}`
  // survives. A slot with empty members is stored too.
  EXPECT_EQ(dump_json(openai_assistant_message("Bakıyorum", {{"call_1", "ara", R"({"q": 1})"}, {"", "", ""}})),
            R"({"role":"assistant","content":"Bakıyorum","tool_calls":[)"
            R"({"id":"call_1","type":"function","function":{"name":"ara","arguments":"{\"q\": 1}"}},)"
            R"({"id":"","type":"function","function":{"name":"","arguments":""}}]})");
  EXPECT_EQ(dump_json(gemini_model_message({})), R"({"role":"model","parts":[]})");
  // Parts are stored as they came, including members such as `z` that the format does not know.
  EXPECT_EQ(dump_json(gemini_model_message({j(R"({"text":"A"})"), j(R"({"functionCall":{"name":"x"},"z":1})")})),
            R"({"role":"model","parts":[{"text":"A"},{"functionCall":{"name":"x"},"z":1}]})");
}

TEST(HistoryEntries, QueuedText) {
  struct Case {
    const char* name;
    Provider kind;
    const char* history;
    const char* want;
  };
  // The text joins the last message only where that is a user message holding tool results or
  // function responses; there it goes after them. Otherwise a new user message is added. For
  // `open_ai` and `local` that holds even when the last message is a user message with a content
  // array.
  const std::vector<Case> cases = {
      {"anthropic joins the tool results", Provider::anthropic,
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"x","is_error":false}]}])",
       R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"x","is_error":false},)"
       R"({"type":"text","text":"Ek"}]}])"},
      {"anthropic after a plain user text", Provider::anthropic, R"([{"role":"user","content":"Soru"}])",
       R"([{"role":"user","content":"Soru"},{"role":"user","content":"Ek"}])"},
      {"anthropic after the assistant", Provider::anthropic,
       R"([{"role":"assistant","content":[{"type":"text","text":"A"}]}])",
       R"([{"role":"assistant","content":[{"type":"text","text":"A"}]},{"role":"user","content":"Ek"}])"},
      {"anthropic on an empty history", Provider::anthropic, "[]", R"([{"role":"user","content":"Ek"}])"},
      {"gemini joins the function responses", Provider::gemini,
       R"([{"role":"user","parts":[{"functionResponse":{"name":"a","response":{"result":"r"}}}]}])",
       R"([{"role":"user","parts":[{"functionResponse":{"name":"a","response":{"result":"r"}}},{"text":"Ek"}]}])"},
      {"gemini after the model", Provider::gemini, R"([{"role":"model","parts":[]}])",
       R"([{"role":"model","parts":[]},{"role":"user","parts":[{"text":"Ek"}]}])"},
      {"open_ai after a user message with images", Provider::open_ai,
       R"([{"role":"user","content":[{"type":"text","text":"S"}]}])",
       R"([{"role":"user","content":[{"type":"text","text":"S"}]},{"role":"user","content":"Ek"}])"},
      {"local likewise", Provider::local, R"([{"role":"user","content":[]}])",
       R"([{"role":"user","content":[]},{"role":"user","content":"Ek"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> history;
    // Copies the elements into a vector, the form `append_queued_text` extends in place.
    for (const Json& m : j(c.history)) history.push_back(m);
    append_queued_text(c.kind, history, "Ek");
    EXPECT_EQ(dump_all(history), c.want);
  }
}

// Images of all three shapes in one history, oldest first. Counted from the
// end: O4 A3 A2 O3 G3 G2 O2 O1 stay; O0, A1 and G1 become the note.
TEST(PrunePageImages, OnlyTheEightMostRecentSurvive) {
  const auto a_image = [](const char* data) {
    return Json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", data}}}};
  };
  // Here the image lies one level deeper than in the other two shapes, inside the content of a
  // tool result, so pruning has to descend into nested arrays to find it.
  const auto a_result = [&](const char* id, const char* data) {
    return Json{{"type", "tool_result"}, {"tool_use_id", id},
                {"content", Json::array({Json{{"type", "text"}, {"text", "Sayfa"}}, a_image(data)})},
                {"is_error", false}};
  };
  const auto o_image = [](const char* data) {
    return Json{{"type", "image_url"}, {"image_url", {{"url", std::string("data:image/png;base64,") + data}}}};
  };
  // Gemini parts have no `type` member; the image is recognisable only by its `inlineData` key.
  const auto g_image = [](const char* data) { return Json{{"inlineData", {{"mimeType", "image/png"}, {"data", data}}}}; };
  const Json text_block{{"type", "text"}, {"text", "Sayfa"}};
  const Json response{{"functionResponse", {{"name", "view_document_page"}, {"response", {{"result", "Sayfa"}}}}}};

  // Eleven images, so three must go. The limit falls inside the fourth message: O1 is the eighth
  // from the end and stays, O0 the ninth and goes. A walk that ran backwards over the messages but
  // forwards within one would drop O2 instead.
  std::vector<Json> history = {
      Json{{"role", "user"}, {"content", "Dilekçeyi incele"}},
      Json{{"role", "user"}, {"parts", Json::array({response, g_image("G1")})}},
      Json{{"role", "user"}, {"content", Json::array({a_result("t1", "A1")})}},
      Json{{"role", "user"},
           {"content", Json::array({text_block, o_image("O0"), text_block, o_image("O1"), text_block, o_image("O2")})}},
      Json{{"role", "assistant"}, {"content", Json::array({Json{{"type", "text"}, {"text", "Bakıyorum"}}})}},
      Json{{"role", "user"}, {"parts", Json::array({response, response, g_image("G2"), g_image("G3")})}},
      Json{{"role", "user"}, {"content", Json::array({text_block, o_image("O3")})}},
      Json{{"role", "user"}, {"content", Json::array({a_result("t2", "A2"), a_result("t3", "A3")})}},
      Json{{"role", "user"}, {"content", Json::array({text_block, o_image("O4")})}},
      Json{{"role", "assistant"}, {"content", "Bitti"}},
  };
  // Copied before pruning and changed in three places only, so any other difference in roles,
  // texts or number of blocks fails the comparison.
  std::vector<Json> want = history;
  const Json note{{"type", "text"}, {"text", std::string(pruned_image_note)}};
  // The note takes the shape of its surroundings: a Gemini part gets `text` alone, while the other
  // two shapes get a block with `type` as well.
  want[1]["parts"][1] = Json{{"text", std::string(pruned_image_note)}};
  want[2]["content"][0]["content"][1] = note;
  want[3]["content"][1] = note;

  prune_history_page_images(history);
  EXPECT_EQ(dump_all(history), dump_all(want));
  // The note is no image: a second walk changes nothing.
  prune_history_page_images(history);
  EXPECT_EQ(dump_all(history), dump_all(want));
  // `size()` counts bytes, not letters; a rewording of the note that changes its length has to be
  // matched here.
  EXPECT_EQ(pruned_image_note.size(), 93u);

  // One value walked with a counter that already stands at eight.
  Json late = o_image("X");
  // Passed by reference and shared across calls, the counter holds how many newer images have
  // already been seen.
  std::size_t counter = kept_page_images;
  prune_page_images(late, counter);
  EXPECT_EQ(late, note);
  // A replaced image is counted too, so the counter moves from 8 to 9 and does not stop at the
  // limit.
  EXPECT_EQ(counter, kept_page_images + 1);
}

}  // namespace
}  // namespace zelvo::chat
