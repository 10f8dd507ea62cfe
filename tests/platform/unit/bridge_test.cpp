// The command bridge without a window: page messages in, delivery scripts out.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "commands/command.h"
#include "platform/assets.h"
#include "platform/bridge.h"

namespace zelvo::platform {
namespace {

// A command message enters through on_message and comes out as a Call holding a reply and a
// channel sender; answers, channel messages and events go back to the page as scripts. The tests
// drive this loop by hand with the Page fixture: send or emit, use the recorded Call, pump the
// posted work, then inspect the decoded deliveries. Nothing appears in delivered before pump runs.
// Binary and long text answers arrive as a path, whose last part take_answer exchanges for the
// contents. Each script must open with this text, followed by a JSON array of deliveries.
constexpr std::string_view script_head = "window.__zelvoDeliver && window.__zelvoDeliver(";

// Stands in for the main loop and the page: posted work runs when pumped, and
// every evaluated script is decoded back into its deliveries.
struct Page {
  // Guards posted only, because a task thread may post while it answers. The other members are
  // used from the test's own thread, where send and pump run.
  std::mutex m;
  std::deque<std::function<void()>> posted;
  std::vector<Json> delivered;
  std::vector<commands::Call> calls;
  bool take_calls = true;
  std::shared_ptr<Bridge> bridge;

  Page() {
    bridge = Bridge::create(
        [this](commands::Call call) {
          // Returning false tells the bridge that no such command exists, and the page then gets a
          // "not found" error.
          if (!take_calls) return false;
          calls.push_back(std::move(call));
          return true;
        },
        [this](std::function<void()> work) {
          std::lock_guard l(m);
          posted.push_back(std::move(work));
        },
        [this](const std::string& js) {
          ASSERT_TRUE(js.starts_with(script_head)) << js;
          // Cuts off the head and the last two characters, which close the call. With [5] as the
          // batch, the length left is the script's size minus the head minus 2, that is 3, and
          // exactly [5] goes to the parser.
          const std::string body = js.substr(script_head.size(), js.size() - script_head.size() - 2);
          auto batch = parse_json(body);
          ASSERT_TRUE(batch && batch->is_array()) << js;
          // One script may carry several deliveries. Flattening them in order lets the tests check
          // sequence without depending on how the bridge groups them into batches.
          for (auto& d : *batch) delivered.push_back(d);
        });
  }
  void pump() {
    for (;;) {
      // The work is moved out under the lock but run after it is released, so work that posts
      // again does not deadlock on m; the loop then picks up the new item too.
      std::function<void()> work;
      {
        std::lock_guard l(m);
        if (posted.empty()) return;
        work = std::move(posted.front());
        posted.pop_front();
      }
      work();
    }
  }
  void send(const Json& msg) { bridge->on_message(dump_json(msg)); }
};

Json invoke(int id, const std::string& cmd, Json args = Json::object()) {
  return Json{{"kind", "invoke"}, {"page", "p1"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

TEST(Bridge, CallReachesHandlerAndAnswersInOrderAfterItsChannelMessages) {
  Page page;
  // The page names a channel by this text in its arguments. The text reaches the handler
  // unchanged, and the handler sends on the channel by its number, 3.
  page.send(invoke(7, "stream", Json{{"onEvent", "__CHANNEL__:3"}}));
  ASSERT_EQ(page.calls.size(), 1u);
  commands::Call call = std::move(page.calls[0]);
  EXPECT_EQ(call.name, "stream");
  EXPECT_EQ(call.args["onEvent"], "__CHANNEL__:3");
  // A task thread sends 1,000 messages, then answers.
  std::thread task([&] {
    for (int i = 0; i < 1000; ++i) call.channels(3, Json(i));
    call.reply->value(Json{{"done", true}});
  });
  // Joining first means that everything has been sent before the pump, so one pump must bring all
  // 1,000 messages and the answer after them.
  task.join();
  page.pump();
  ASSERT_EQ(page.delivered.size(), 1001u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(page.delivered[i]["t"], "ch");
    EXPECT_EQ(page.delivered[i]["c"], 3);
    EXPECT_EQ(page.delivered[i]["m"], i);
  }
  EXPECT_EQ(page.delivered[1000], (Json{{"t", "ok"}, {"p", "p1"}, {"i", 7}, {"v", Json{{"done", true}}}}));
}

TEST(Bridge, UnknownCommandAndMalformedMessagesAreAnswered) {
  Page page;
  page.take_calls = false;
  page.send(invoke(1, "App_Info"));
  // This message lacks a command and the next has an unknown kind, but both carry a page and an
  // id, so an error can be addressed to them. The two after that have no id to answer, hence 3
  // deliveries for 5 messages.
  page.send(Json{{"kind", "invoke"}, {"page", "p1"}, {"id", 2}});
  page.send(Json{{"kind", "other"}, {"page", "p1"}, {"id", 3}});
  page.bridge->on_message("not json");
  page.bridge->on_message("[1,2]");
  page.pump();
  ASSERT_EQ(page.delivered.size(), 3u);
  EXPECT_EQ(page.delivered[0]["e"], "Command App_Info not found");
  EXPECT_EQ(page.delivered[0]["i"], 1);
  EXPECT_EQ(page.delivered[1]["t"], "err");
  EXPECT_EQ(page.delivered[2]["t"], "err");
}

TEST(Bridge, LateAnswerAfterReloadIsDropped) {
  Page page;
  page.send(invoke(1, "slow"));
  ASSERT_EQ(page.calls.size(), 1u);
  // From here on the recorded call belongs to a page that is gone, so its channel message, value
  // and bytes must all vanish, while the event sent afterwards still arrives.
  page.bridge->new_page();
  page.calls[0].channels(1, Json("old"));
  page.calls[0].reply->value(Json("late"));
  page.calls[0].reply->bytes(commands::Bytes{1, 2, 3});
  page.bridge->emit("doc-status", Json{{"ok", true}});  // events reach whatever page is shown
  page.pump();
  ASSERT_EQ(page.delivered.size(), 1u);
  EXPECT_EQ(page.delivered[0]["t"], "ev");
}

// An answer given as text reaches the page as the value it spells, its pieces
// joined, in its place among the other deliveries; a late one is dropped too.
TEST(Bridge, AnswerGivenAsTextArrivesAsItsValue) {
  Page page;
  page.send(invoke(1, "open"));
  page.send(invoke(2, "open"));
  ASSERT_EQ(page.calls.size(), 2u);
  page.calls[0].channels(4, Json("önce"));
  // The first cut falls inside a string, between "İlk" and " soru", so no piece is valid JSON by
  // itself; only the joined text may be parsed.
  page.calls[0].reply->json_text(commands::JsonText{{R"({"id":"1-a","messages":[{"text":"İlk)", R"( soru"},)", "2]}"}});
  page.calls[1].reply->value(Json(5));
  page.pump();
  ASSERT_EQ(page.delivered.size(), 3u);
  EXPECT_EQ(page.delivered[0]["m"], "önce");
  EXPECT_EQ(page.delivered[1], (Json{{"t", "ok"}, {"p", "p1"}, {"i", 1},
                                     {"v", Json::parse(R"({"id":"1-a","messages":[{"text":"İlk soru"},2]})")}}));
  EXPECT_EQ(page.delivered[2]["v"], 5);
  page.send(invoke(3, "open"));
  page.bridge->new_page();
  page.calls[2].reply->json_text(commands::JsonText{{"[1]"}});
  page.pump();
  EXPECT_EQ(page.delivered.size(), 3u);
}

TEST(Bridge, BinaryAnswerIsFetchedOnceThroughAnUnguessablePath) {
  Page page;
  page.send(invoke(5, "pdf_bytes", Json{{"id", 1}}));
  commands::Bytes data(1 << 20);
  // The cast keeps the low byte: for i = 9, 279 becomes 23. The varied contents make a shifted or
  // damaged copy show up in the comparison below.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  page.calls[0].reply->bytes(data);
  page.send(invoke(6, "pdf_bytes", Json{{"id", 2}}));
  page.calls[1].reply->bytes(commands::Bytes{9});
  page.pump();
  ASSERT_EQ(page.delivered.size(), 2u);
  const std::string u1 = page.delivered[0]["u"], u2 = page.delivered[1]["u"];
  ASSERT_TRUE(u1.starts_with(bytes_prefix));
  const std::string t1 = u1.substr(bytes_prefix.size()), t2 = u2.substr(bytes_prefix.size());
  EXPECT_EQ(t1.size(), 64u);
  EXPECT_NE(t1, t2);
  // A path one character short must not match, and the failed attempt must not use up the answer,
  // since the full path is fetched right after it.
  EXPECT_FALSE(page.bridge->take_answer(std::string(t1, 0, 63)));
  auto got = page.bridge->take_answer(t1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, data);
  EXPECT_TRUE(got->text.empty());
  EXPECT_FALSE(page.bridge->take_answer(t1)) << "one-time path answered twice";
  // The second answer was delivered as a path but never fetched, so it is still held when the page
  // changes.
  page.bridge->new_page();
  EXPECT_FALSE(page.bridge->take_answer(t2)) << "a reload must forget unfetched answers";
}

// A long JSON text is no part of the delivery script: the page fetches it,
// once, and reads it with its JSON parser; the observer counts it an answer.
TEST(Bridge, LongTextAnswerIsFetchedOnceAsItsPieces) {
  Page page;
  int answers = 0;
  page.bridge->set_answer_observer([&] { ++answers; });
  page.send(invoke(1, "chat_open"));
  // The middle piece is 524,288 characters long, enough for the text to be delivered as a path.
  // The short text in the earlier test came inline under "v" instead.
  const std::vector<std::string> pieces = {R"({"messages":[")", std::string(1 << 19, 'a'), R"("]})"};
  page.calls[0].reply->json_text(commands::JsonText{pieces});
  page.pump();
  ASSERT_EQ(page.delivered.size(), 1u);
  EXPECT_EQ(page.delivered[0]["t"], "txt");
  EXPECT_EQ(page.delivered[0]["i"], 1);
  EXPECT_FALSE(page.delivered[0].contains("v"));
  EXPECT_EQ(answers, 1);
  const std::string u = page.delivered[0]["u"];
  ASSERT_TRUE(u.starts_with(bytes_prefix));
  auto got = page.bridge->take_answer(u.substr(bytes_prefix.size()));
  ASSERT_TRUE(got);
  // The pieces come back as they were given, not joined, and bytes stays empty; a binary answer
  // fills bytes and leaves text empty.
  EXPECT_EQ(got->text, pieces);
  EXPECT_TRUE(got->bytes.empty());
  EXPECT_FALSE(page.bridge->take_answer(u.substr(bytes_prefix.size()))) << "one-time path answered twice";
}

// The answer observer runs after the script of a batch holding an answer, and
// for no batch of events and channel messages only, nor for a dropped late answer.
TEST(Bridge, AnswerObserverFollowsOnlyBatchesThatAnswer) {
  Page page;
  std::vector<std::size_t> seen;  // deliveries the page had when the observer ran
  page.bridge->set_answer_observer([&] { seen.push_back(page.delivered.size()); });
  page.bridge->emit("doc-status", Json{{"ok", true}});
  page.send(invoke(1, "stream"));
  page.calls[0].channels(1, Json("x"));
  page.pump();
  EXPECT_TRUE(seen.empty());
  page.calls[0].reply->value(Json("done"));
  page.pump();
  page.send(invoke(2, "bad"));
  page.calls[1].reply->error(Json("hata"));
  page.pump();
  page.send(invoke(3, "pdf_bytes"));
  page.calls[2].reply->bytes(commands::Bytes{1});
  page.pump();
  // The event and the channel message make 2 deliveries without a run of the observer. The value
  // then brings the count to 3, the error to 4 and the bytes to 5, so an error counts as an answer
  // as well.
  EXPECT_EQ(seen, (std::vector<std::size_t>{3, 4, 5}));
  page.send(invoke(4, "slow"));
  page.bridge->new_page();
  page.calls[3].reply->value(Json("late"));
  page.pump();
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Bridge, EventsKeepTheirPayloadAndOrder) {
  Page page;
  page.bridge->emit("uyap-wait", Json(21));
  page.bridge->emit("pdf-request", Json{{"id", 4}});
  // A drop travels the same queue as the events, so it must arrive third, with the space in its
  // path intact.
  page.bridge->drag("drop", {"/tmp/a b.pdf"}, 10, 20);
  page.pump();
  ASSERT_EQ(page.delivered.size(), 3u);
  EXPECT_EQ(page.delivered[0], (Json{{"t", "ev"}, {"n", "uyap-wait"}, {"v", 21}}));
  EXPECT_EQ(page.delivered[1]["v"]["id"], 4);
  EXPECT_EQ(page.delivered[2]["paths"][0], "/tmp/a b.pdf");
}

}  // namespace
}  // namespace zelvo::platform
