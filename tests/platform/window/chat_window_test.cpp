// The chat screen in the real window against the real backend: a question
// streams from a loopback model provider (with the fake research server) into
// an answer and its duration line, a stop in the middle of a stream leaves
// The chat screen in the real window against the real backend: a question
// streams from a loopback model provider (with the fake research server) into
// an answer and its duration line, a stop in the middle of a stream leaves
// "Yanıt durduruldu." and the cut answer marked, and after a reload the saved
// chat opens again from "Geçmiş sohbetler" in a window of 1024 × 700, with
// the composer above the footer; an answer of one unbroken line of 1 MB
// streams while the window keeps drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "desktop.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string anthropic_event(const Json& data) { return sse_event(data, data["type"].get<std::string>()); }

std::string stream_start() {
  return anthropic_event({{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"content", Json::array()}}}}) +
         anthropic_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
}
std::string text_delta(const std::string& text) {
  return anthropic_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
std::string stream_end() {
  return anthropic_event({{"type", "content_block_stop"}, {"index", 0}}) +
         anthropic_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}) +
         anthropic_event({{"type", "message_stop"}});
}

const char* invoke_js = R"JS(
  const done = arguments[arguments.length - 1];
  window.zelvo.invoke(arguments[0], arguments[1])
    .then((v) => done({ ok: true, value: v === undefined ? null : v }), (e) => done({ ok: false, error: e }));
)JS";

// Types a message into the composer and sends it as the user does (Enter).
const char* send_js = R"JS(
  const input = document.getElementById("chat-input");
  input.focus();
  input.value = arguments[0];
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return true;
)JS";

void keep_screenshot(const Desktop& desktop, const char* name) {
  if (!desktop.screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
}

bool page_says(WebDriver& driver, const char* js) { return driver.run_sync(js) == true; }

// Clicks `button` (unless it is marked `current`) until `ready` is on the page.
bool click_until(WebDriver& driver, const char* button, const char* current, const char* ready) {
  const std::string js = fmt::format(R"JS(
    const b = document.querySelector('{}');
    if (b && !b.classList.contains("{}")) b.click();
    return !!document.querySelector('{}');
  )JS", button, current, ready);
  return eventually([&] { return page_says(driver, js.c_str()); }, 15s, 50ms);
}

// The chat screen through the navigation, once the layout is there.
bool open_chat_screen(WebDriver& driver) { return click_until(driver, R"([data-nav="chat"])", "nav-current", "#chat-input"); }

// The page loaded anew, its bridge there.
bool reload_page(WebDriver& driver) {
  driver.run_sync("window.__before_reload = true; location.reload(); return true;");
  return eventually([&] {
    try {
      return page_says(driver, "return !!window.zelvo && window.__before_reload === undefined && document.readyState === 'complete';");
    } catch (const std::exception&) {
      return false;
    }
  }, 30s, 100ms);
}

// The chat's "Geçmiş sohbetler" listing a saved chat.
bool show_history(WebDriver& driver) {
  return click_until(driver, R"([data-subtab="history"])", "chat-subtab-current", ".chat-history-title");
}

TEST(ChatWindow, AnswerStreamsStopsAndTheSavedChatOpensAfterAReload) {
  std::string why;
  auto desktop = Desktop::start(why);
  if (!desktop) GTEST_SKIP() << "no X display for the window tests: " << why;

  FakeVendorService vendor;
  {
    auto l = vendor.lock();
    vendor.mcp_tool_pages = {{Json{{"name", "search_decisions"}, {"description", "Karar ara"}, {"inputSchema", {{"type", "object"}}}}}};
  }
  FakeProvider provider;
  const std::string answer =
      "Kira tespit davasında hakkaniyet indirimi, **Yargıtay** kararlarına göre takdir edilir.\n\n"
      "| Daire | Oran |\n|---|---|\n| 3. HD | %10 |";
  {
    ScriptedReply reply;
    reply.chunks.push_back(stream_start());
    for (const auto& piece : cut_into(answer, 7)) reply.chunks.push_back(text_delta(piece));
    reply.chunks.push_back(stream_end());
    provider.script(std::move(reply));
  }
  {
    // The second answer says a few words and then nothing more.
    ScriptedReply reply;
    reply.chunks = {stream_start() + text_delta("Bu sorunun cevabı uzun")};
    reply.end = ScriptedReply::End::hold;
    provider.script(std::move(reply));
  }

  ::setenv("ZELVO_BASE_URL", vendor.base_url().c_str(), 1);
  write_ready_settings(*desktop);
  WebDriver driver(test_app());
  driver.wait_ready();
  auto call = [&](const std::string& name, Json args) { return driver.run(invoke_js, Json::array({name, std::move(args)})); };
  // A Gemini key too: the provider chosen later is ready, so the layout stays.
  seed_ready_keychain(driver, vendor.desktop_key, Json{{"llm_gemini", "gemini-test"}});
  ASSERT_EQ(call("test_chat_peers", Json{{"base", provider.base()}, {"key", "sk-ant-test"}})["ok"], true);

  auto page_is = [&](const char* js, const Json& args = Json::array()) { return driver.run_sync(js, args) == true; };
  auto open_chat = [&] { return open_chat_screen(driver); };
  ASSERT_TRUE(open_chat()) << "the chat screen never showed";

  // A question streams into an answer and its duration line.
  driver.run_sync(send_js, Json::array({"Kira tespitinde hakkaniyet indirimi"}));
  ASSERT_TRUE(eventually([&] {
    return page_is(R"JS(
      const d = document.querySelector("#chat-log .chat-duration");
      return !!d && /^✓ Yanıt \d+ sn'de tamamlandı$/.test(d.textContent);
    )JS");
  }, 30s, 50ms)) << dump_json(driver.run_sync("return document.getElementById('chat-log').textContent;"));
  const Json shown = driver.run_sync(R"JS(
    const a = document.querySelector("#chat-log .chat-answer");
    return { text: a.textContent, strong: a.querySelector("strong")?.textContent, cells: a.querySelectorAll("td").length,
             tab: document.querySelector(".chat-tab-label").textContent };
  )JS");
  EXPECT_EQ(shown["strong"], "Yargıtay") << dump_json(shown);
  EXPECT_EQ(shown["cells"], 2) << dump_json(shown);
  EXPECT_EQ(shown["tab"], "Kira tespitinde hakkaniyet indirimi") << dump_json(shown);
  keep_screenshot(*desktop, "chat-answer.png");
  // The request reached the provider with the question.
  ASSERT_GE(provider.request_count(), 1u);
  EXPECT_NE(provider.requests()[0].body.find("Kira tespitinde hakkaniyet indirimi"), std::string::npos);

  // A stop in the middle of the stream.
  driver.run_sync(send_js, Json::array({"Peki ya ticari kira?"}));
  ASSERT_TRUE(eventually([&] {
    return page_is(R"JS(
      const a = document.querySelectorAll("#chat-log .chat-answer");
      return a.length === 2 && a[1].textContent.includes("Bu sorunun cevabı uzun") && !document.getElementById("chat-stop").hidden;
    )JS");
  }, 30s, 50ms)) << "the second answer never streamed";
  keep_screenshot(*desktop, "chat-streaming.png");
  driver.click("#chat-stop");
  // The stop is a quiet note, and the answer it cut off is marked as such.
  ASSERT_TRUE(eventually([&] {
    return page_is(R"JS(
      const e = document.querySelector("#chat-log .chat-stopped");
      const a = document.querySelectorAll("#chat-log .chat-entry-assistant");
      return !!e && e.textContent === "■ Yanıt durduruldu." && document.getElementById("chat-stop").hidden &&
             !document.querySelector("#chat-log .chat-error") &&
             a[1]?.querySelector(".chat-cut-note")?.textContent === "Yanıt yarıda kaldı; bu metin eksik olabilir.";
    )JS");
  }, 30s, 50ms)) << "the stop never ended the answer";
  // The log was saved after the stop (the tab has its saved chat).
  ASSERT_TRUE(eventually([&] {
    const Json list = call("chat_list", Json::object());
    return list["ok"] == true && list["value"].size() == 1 && list["value"][0]["message_count"] == 6;
  }, 15s, 50ms)) << dump_json(call("chat_list", Json::object()));
  keep_screenshot(*desktop, "chat-stopped.png");

  // Another provider is chosen now (verified and with its key, so the layout
  // stays): the saved chat opens with the note that it was made with
  // Anthropic, in a window of 1024 × 700.
  {
    const fs::path file = desktop->support_dir() / "settings.json";
    std::ifstream in(file);
    Json settings = Json::parse(in);
    in.close();
    settings["provider"] = "gemini";
    settings["verified_provider"] = "gemini";
    settings["model"] = nullptr;
    std::ofstream(file) << dump_json(settings);
  }
  ASSERT_EQ(call("test_resize", Json{{"width", 1024}, {"height", 700}})["ok"], true);

  // After a reload the chat opens from the history.
  ASSERT_TRUE(reload_page(driver)) << "the page never came back";
  ASSERT_TRUE(eventually([&] { return page_is("return window.innerWidth === 1024 && window.innerHeight === 700;"); }, 15s, 50ms))
      << dump_json(driver.run_sync("return [window.innerWidth, window.innerHeight];"));
  ASSERT_TRUE(open_chat());
  // Opening the chat screen puts the focus in the composer.
  EXPECT_EQ(driver.run_sync("return document.activeElement?.id ?? null;"), "chat-input");
  ASSERT_TRUE(show_history(driver)) << "the history never listed the chat";
  EXPECT_EQ(driver.run_sync("return document.querySelector('.chat-history-title').textContent;"), "Kira tespitinde hakkaniyet indirimi");
  keep_screenshot(*desktop, "chat-history.png");
  driver.click(".chat-history-title");
  ASSERT_TRUE(eventually([&] {
    return page_is(R"JS(
      const log = document.getElementById("chat-log");
      return !!log && log.querySelectorAll(".chat-answer").length === 2 && !!log.querySelector(".chat-stopped") &&
             !!log.querySelector(".chat-cut-note") &&
             log.querySelector(".chat-answer strong")?.textContent === "Yargıtay";
    )JS");
  }, 15s, 50ms)) << "the saved chat never opened";
  EXPECT_EQ(driver.run_sync("return document.querySelector('.screen-title').textContent;"), "Sohbet — Kira tespitinde hakkaniyet indirimi");
  // The composer, its send button and the note under them stand above the
  // footer, with the provider note open above the log.
  const Json place = driver.run_sync(R"JS(
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    const flash = document.getElementById("flash");
    return { note: flash.hidden ? "" : flash.textContent, notice: !document.getElementById("chat-notices").hidden,
             composer: box("#chat-input").bottom, send: box("#chat-send").bottom, footer: box("#footer").top,
             privacy: box(".chat-privacy").bottom,
             log: box("#chat-log").height };
  )JS");
  EXPECT_EQ(place["note"], "Bu sohbet Anthropic (Claude) ile yapılmıştı. Şu an Google Gemini seçili; yazdığınız yeni mesajlar onunla yanıtlanır.")
      << dump_json(place);
  EXPECT_EQ(place["notice"], false) << dump_json(place);
  EXPECT_LE(place["composer"].get<double>(), place["footer"].get<double>()) << dump_json(place);
  EXPECT_LE(place["send"].get<double>(), place["footer"].get<double>()) << dump_json(place);
  EXPECT_LE(place["privacy"].get<double>(), place["footer"].get<double>()) << "the privacy note is cut off: " << dump_json(place);
  EXPECT_GT(place["log"].get<double>(), 0) << dump_json(place);
  keep_screenshot(*desktop, "chat-reopened.png");

  EXPECT_NO_THROW(driver.end());
  ::unsetenv("ZELVO_BASE_URL");
}

// A model that answers with one unbroken line of 1 MB: the window keeps
// drawing frames while the line arrives, draws it whole in pieces with places
// where a line may break, and draws the saved chat the same way after a reload.
TEST(ChatWindow, AOneMegabyteLineStreamsWhileTheWindowKeepsDrawing) {
  std::string why;
  auto desktop = Desktop::start(why);
  if (!desktop) GTEST_SKIP() << "no X display for the window tests: " << why;

  FakeVendorService vendor;
  FakeProvider provider;
  std::string line;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  while (line.size() < 1'000'000) line += letters;
  line.resize(1'000'000);
  {
    ScriptedReply reply;
    reply.chunks.push_back(stream_start());
    for (const auto& piece : cut_into(line, 4000)) reply.chunks.push_back(text_delta(piece));
    reply.chunks.push_back(stream_end());
    provider.script(std::move(reply));
  }

  ::setenv("ZELVO_BASE_URL", vendor.base_url().c_str(), 1);
  write_ready_settings(*desktop);
  WebDriver driver(test_app());
  driver.wait_ready();
  auto call = [&](const std::string& name, Json args) { return driver.run(invoke_js, Json::array({name, std::move(args)})); };
  seed_ready_keychain(driver, vendor.desktop_key);
  ASSERT_EQ(call("test_chat_peers", Json{{"base", provider.base()}, {"key", "sk-ant-test"}})["ok"], true);
  auto page_is = [&](const char* js) { return driver.run_sync(js) == true; };
  auto open_chat = [&] { return open_chat_screen(driver); };
  ASSERT_TRUE(open_chat()) << "the chat screen never showed";

  // Every frame drawn records how much of the answer it showed.
  driver.run_sync(R"JS(
    window.__drawn = [];
    const tick = () => {
      const a = document.querySelector("#chat-log .chat-answer");
      window.__drawn.push(a ? a.textContent.length : 0);
      if (!window.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return true;
  )JS");
  driver.run_sync(send_js, Json::array({"Uzun bir satır"}));
  // The answer is drawn as finished (with its bar), after its duration line.
  const char* finished_js = R"JS(
    const a = document.querySelector("#chat-log .chat-answer");
    return !!a && !!a.querySelector("[data-answer-actions]") && !!document.querySelector("#chat-log .chat-duration");
  )JS";
  ASSERT_TRUE(eventually([&] { return page_is(finished_js); }, 120s, 100ms))
      << dump_json(driver.run_sync("return document.getElementById('chat-log').textContent.slice(0, 300);"));
  const char* shown_js = R"JS(
    const a = document.querySelector("#chat-log .chat-answer").cloneNode(true);
    a.querySelector("[data-answer-actions]").remove();
    const pieces = Array.from(a.querySelectorAll("p"));
    return {
      text: a.textContent,
      pieces: pieces.length,
      longest_piece: Math.max(...pieces.map((p) => p.textContent.length)),
      longest_run: Math.max(...pieces.flatMap((p) => p.innerHTML.split("<wbr>").map((r) => r.length))),
    };
  )JS";
  const Json shown = driver.run_sync(shown_js);
  const Json drawn = driver.run_sync("window.__stop = true; return window.__drawn;");
  EXPECT_TRUE(shown["text"] == line) << "the line is drawn whole: " << shown["text"].get<std::string>().size() << " characters";
  EXPECT_GT(shown["pieces"].get<int>(), 1);
  EXPECT_LE(shown["longest_piece"].get<int>(), 16'000) << "the line is drawn in pieces of a bounded length";
  EXPECT_LE(shown["longest_run"].get<int>(), 100) << "with places to break the line at least every 100 characters";
  std::set<int> partial;
  for (const auto& n : drawn) {
    if (n.get<int>() > 0 && n.get<std::size_t>() < line.size()) partial.insert(n.get<int>());
  }
  EXPECT_GE(partial.size(), 3u) << "frames were drawn while the line was arriving: " << dump_json(drawn).substr(0, 400);
  keep_screenshot(*desktop, "chat-long-line.png");

  // The saved chat, opened again after a reload, is drawn the same way.
  ASSERT_TRUE(eventually([&] {
    const Json list = call("chat_list", Json::object());
    return list["ok"] == true && list["value"].size() == 1;
  }, 30s, 100ms));
  ASSERT_TRUE(reload_page(driver)) << "the page never came back";
  ASSERT_TRUE(open_chat());
  ASSERT_TRUE(show_history(driver)) << "the history never listed the chat";
  driver.click(".chat-history-title");
  ASSERT_TRUE(eventually([&] { return page_is(finished_js); }, 60s, 100ms)) << "the saved chat never opened";
  // Its end is drawn first, the rest in steps above it.
  const std::string drawn_length_js = fmt::format(R"JS(
    const a = document.querySelector("#chat-log .chat-answer");
    const bar = a.querySelector("[data-answer-actions]");
    return a.textContent.length - (bar ? bar.textContent.length : 0) >= {};
  )JS", line.size());
  ASSERT_TRUE(eventually([&] { return page_is(drawn_length_js.c_str()); }, 60s, 100ms)) << "the saved chat was never drawn whole";
  const Json reopened = driver.run_sync(shown_js);
  EXPECT_TRUE(reopened["text"] == line) << reopened["text"].get<std::string>().size() << " characters";
  EXPECT_EQ(reopened["pieces"], shown["pieces"]);
  EXPECT_LE(reopened["longest_run"].get<int>(), 100);

  EXPECT_NO_THROW(driver.end());
  ::unsetenv("ZELVO_BASE_URL");
}

}  // namespace
}  // namespace zelvo::testing
