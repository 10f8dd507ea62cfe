// The command layer: the table, argument reading, answers and run modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/folders.h"
#include "commands/dispatch.h"
#include "commands/table.h"
#include "fakes/test_env.h"
#include "harness/harness.h"

namespace zelvo::commands {
namespace {

using testing::CallResult;
using testing::Harness;

// One expected row of the command table, written by hand. The list repeats the table on purpose:
// adding a command or changing how it runs has to be done in both places.
struct Golden {
  std::string_view name;
  RunMode mode;
};

// The names the interface calls, and how each runs.
const std::vector<Golden> golden = {
    {"add_template_folder", RunMode::task},
    {"agent_models", RunMode::task},
    {"answer_export", RunMode::task},
    {"app_info", RunMode::at_once},
    {"archive_reader", RunMode::task},
    {"archive_search", RunMode::task},
    {"are_files", RunMode::at_once},
    {"ask", RunMode::task},
    {"case_folder_list", RunMode::at_once},
    {"chat_attach_case", RunMode::task},
    {"chat_attach_folder", RunMode::task},
    {"chat_attach_path", RunMode::task},
    {"chat_attach_paths", RunMode::task},
    {"chat_close", RunMode::task},
    {"chat_delete", RunMode::task},
    {"chat_detach_folder", RunMode::task},
    {"chat_folders", RunMode::task},
    {"chat_interject", RunMode::task},
    {"chat_keep_waiting", RunMode::task},
    {"chat_list", RunMode::task},
    {"chat_open", RunMode::task},
    {"chat_rename", RunMode::at_once},
    {"chat_reset", RunMode::task},
    {"chat_rewind", RunMode::task},
    {"chat_save", RunMode::task},
    {"chat_send", RunMode::task},
    {"chat_stop", RunMode::task},
    {"check_update", RunMode::task},
    {"choose_download_dir", RunMode::task},
    {"choose_output_dir", RunMode::task},
    {"diag_note", RunMode::at_once},
    {"diag_reveal", RunMode::at_once},
    {"diag_text", RunMode::at_once},
    {"fact_search", RunMode::task},
    {"fill_petition_placeholders", RunMode::task},
    {"firm_get", RunMode::at_once},
    {"firm_save", RunMode::task},
    {"forget_logins", RunMode::task},
    {"install_update", RunMode::task},
    {"library_list", RunMode::at_once},
    {"library_open", RunMode::at_once},
    {"list_clients", RunMode::at_once},
    {"login", RunMode::task},
    {"logout", RunMode::task},
    {"notification_test", RunMode::at_once},
    {"ocr_done", RunMode::task},
    {"open_external", RunMode::at_once},
    {"open_notification_settings", RunMode::at_once},
    {"open_url", RunMode::at_once},
    {"pdf_bytes", RunMode::at_once},
    {"petition_from_answer", RunMode::task},
    {"portal_call", RunMode::task},
    {"portal_download", RunMode::task},
    {"portal_login", RunMode::task},
    {"portal_logout", RunMode::task},
    {"portal_page", RunMode::task},
    {"portal_status", RunMode::task},
    {"provider_models", RunMode::task},
    {"refresh_profile", RunMode::task},
    {"remove_template_folder", RunMode::at_once},
    {"rename_template_folder", RunMode::at_once},
    {"reset_output_dir", RunMode::at_once},
    {"reveal_path", RunMode::at_once},
    {"rule_delete", RunMode::at_once},
    {"rule_proposals", RunMode::at_once},
    {"rule_save", RunMode::at_once},
    {"rules_list", RunMode::at_once},
    {"rules_open_folder", RunMode::at_once},
    {"rules_sync", RunMode::task},
    {"save_settings", RunMode::task},
    {"saved_logins", RunMode::at_once},
    {"search_hide", RunMode::at_once},
    {"search_show", RunMode::task},
    {"set_client", RunMode::at_once},
    {"set_notifications", RunMode::at_once},
    {"set_petition_prefix", RunMode::at_once},
    {"set_provider_key", RunMode::at_once},
    {"set_save_next_to_source", RunMode::at_once},
    {"setup_install", RunMode::task},
    {"setup_login", RunMode::task},
    {"setup_test", RunMode::task},
    {"template_list", RunMode::task},
    {"uets_download", RunMode::task},
    {"uets_folders", RunMode::task},
    {"uets_logout", RunMode::task},
    {"uets_message", RunMode::task},
    {"uets_messages", RunMode::task},
    {"uets_request_code", RunMode::task},
    {"uets_status", RunMode::task},
    {"uets_verify", RunMode::task},
    {"uyap_auto_login", RunMode::task},
    {"uyap_case", RunMode::task},
    {"uyap_certificates", RunMode::task},
    {"uyap_chamber_files", RunMode::task},
    {"uyap_chambers", RunMode::task},
    {"uyap_courts", RunMode::task},
    {"uyap_disconnect", RunMode::task},
    {"uyap_download", RunMode::task},
    {"uyap_login", RunMode::task},
    {"uyap_logout", RunMode::task},
    {"uyap_search", RunMode::task},
    {"uyap_status", RunMode::task},
};

// One loop is enough to prove both lists equal. The table has 102 different names, each is found
// among the 102 golden rows, and so no golden row can be left over.
TEST(CommandTable, HoldsExactlyTheGoldenNamesAndModes) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 102u);
  ASSERT_EQ(golden.size(), 102u);
  std::set<std::string_view> seen;
  int at_once = 0;
  for (const CommandSpec& spec : table) {
    EXPECT_TRUE(seen.insert(spec.name).second) << "repeated " << spec.name;
    auto it = std::find_if(golden.begin(), golden.end(), [&](const Golden& g) { return g.name == spec.name; });
    // ASSERT and not EXPECT, because the next line dereferences the iterator.
    ASSERT_NE(it, golden.end()) << spec.name;
    EXPECT_EQ(it->mode, spec.mode) << spec.name;
    if (spec.mode == RunMode::at_once) ++at_once;
    // The bounds are the real extremes: "ask" has 3 letters, "fill_petition_placeholders" has 26.
    EXPECT_GE(spec.name.size(), 3u);
    EXPECT_LE(spec.name.size(), 26u);
  }
  // A separate total, so moving a command from one mode to the other in both lists still fails
  // until this number is changed too.
  EXPECT_EQ(at_once, 32);
}

// The commands that have bodies, sorted. A body that lands adds its name here.
const std::vector<std::string> with_bodies = {
    "add_template_folder",
    "agent_models",
    "answer_export",
    "app_info",
    "archive_reader",
    "archive_search",
    "are_files",
    "ask",
    "case_folder_list",
    "chat_attach_case",
    "chat_attach_folder",
    "chat_attach_path",
    "chat_attach_paths",
    "chat_close",
    "chat_delete",
    "chat_detach_folder",
    "chat_folders",
    "chat_interject",
    "chat_keep_waiting",
    "chat_list",
    "chat_open",
    "chat_rename",
    "chat_reset",
    "chat_rewind",
    "chat_save",
    "chat_send",
    "chat_stop",
    "check_update",
    "choose_download_dir",
    "choose_output_dir",
    "diag_note",
    "diag_reveal",
    "diag_text",
    "fact_search",
    "fill_petition_placeholders",
    "firm_get",
    "firm_save",
    "forget_logins",
    "install_update",
    "library_list",
    "library_open",
    "list_clients",
    "login",
    "logout",
    "notification_test",
    "ocr_done",
    "open_external",
    "open_notification_settings",
    "open_url",
    "pdf_bytes",
    "petition_from_answer",
    "portal_call",
    "portal_download",
    "portal_login",
    "portal_logout",
    "portal_page",
    "portal_status",
    "provider_models",
    "refresh_profile",
    "remove_template_folder",
    "rename_template_folder",
    "reset_output_dir",
    "reveal_path",
    "rule_delete",
    "rule_proposals",
    "rule_save",
    "rules_list",
    "rules_open_folder",
    "rules_sync",
    "save_settings",
    "saved_logins",
    "search_hide",
    "search_show",
    "set_client",
    "set_notifications",
    "set_petition_prefix",
    "set_provider_key",
    "set_save_next_to_source",
    "setup_install",
    "setup_login",
    "setup_test",
    "template_list",
    "uets_download",
    "uets_folders",
    "uets_logout",
    "uets_message",
    "uets_messages",
    "uets_request_code",
    "uets_status",
    "uets_verify",
    "uyap_auto_login",
    "uyap_case",
    "uyap_certificates",
    "uyap_chamber_files",
    "uyap_chambers",
    "uyap_courts",
    "uyap_disconnect",
    "uyap_download",
    "uyap_login",
    "uyap_logout",
    "uyap_search",
    "uyap_status",
};

// The two lists are compared element by element, so the hand-written one has to be sorted. The
// check comes first to give a clear failure when a name is added in the wrong place. The commands
// registered for testing further down must not appear in the answer.
TEST(CommandTable, TheCommandsWithBodiesAreExactlyTheListed) {
  ASSERT_TRUE(std::is_sorted(with_bodies.begin(), with_bodies.end()));
  for (const std::string& name : with_bodies) EXPECT_NE(find_command(name), nullptr) << name;
  EXPECT_EQ(registered_commands(), with_bodies);
}

// A registration that cannot be right ends the process at start-up, whatever the build.
TEST(CommandTableDeathTest, ABrokenRegistrationAbortsWithItsReason) {
  // In this style the child process runs the test binary afresh instead of going on from a bare
  // fork, which is the dependable way when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Body body = [](Context&) { return ok_null(); };
  // Each statement runs in a child process, so the parent's table is unchanged. The text is a
  // pattern searched for in the child's error output, which is why the later cases can give just a
  // part of the message.
  EXPECT_DEATH(register_command("chat_sendd", body), "command registration failed: `chat_sendd` is not a command of the table");
  EXPECT_DEATH(register_command("Diag_note", body), "`Diag_note` is not a command of the table");
  EXPECT_DEATH(register_command("uyap_status", Body{}), "`uyap_status` has no body");
  // The real body of this command is registered before the tests run, so a single further
  // registration is already the second.
  EXPECT_DEATH(register_command("diag_note", body), "`diag_note` has two bodies");
}

TEST(CommandTable, LookupIsExact) {
  EXPECT_NE(find_command("chat_send"), nullptr);
  // The near misses rule out case folding, trimming at either end, matching by prefix, and
  // accepting a longer name.
  for (const char* near : {"Chat_send", "chat_send ", " chat_send", "chat_sen", "chat_sendd", ""}) {
    EXPECT_EQ(find_command(near), nullptr) << "'" << near << "'";
  }
}

// Argument reading with the real table entries of the commands named.
struct ArgCase {
  std::string command;
  Json args;
  std::string error;  // empty: reads fine
};

class ArgReading : public ::testing::TestWithParam<ArgCase> {};

// Calls read_args directly, so no body runs and a case needs no app. The specifications are the
// real ones, so changing an argument's type or its place in the table shows up here.
TEST_P(ArgReading, AnswersAsTheTableSays) {
  const ArgCase& c = GetParam();
  const CommandSpec* spec = find_command(c.command);
  ASSERT_NE(spec, nullptr);
  auto args = read_args(*spec, c.args, {});
  if (c.error.empty()) {
    // The streamed part is evaluated just when the expectation fails, so error() is not called on
    // a result that holds arguments.
    EXPECT_TRUE(args.has_value()) << args.error();
  } else {
    // Has to stop the test here, since error() on the next line needs a failed result.
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), c.error);
  }
}

// A channel is passed as text: a fixed prefix followed by its number, here channel 7.
const std::string ch = "__CHANNEL__:7";

// Numbers must be stored as whole and non-negative: 18446744073709551615, the largest 64-bit
// value, is read, while 1.0 is refused because JSON keeps it as a fraction type. Elements count
// from zero, so "element 1" is the second. For `body` of portal_call null is a value, but leaving
// the key out is an error. In the last case `code` has the wrong type, yet the missing `tckn` is
// reported because it comes first. The index in the test name keeps names unique, as commands
// repeat.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgReading,
    ::testing::Values(
        // Optional keys missing or null are absent; the command runs.
        ArgCase{"chat_attach_folder", {{"tab", "t1"}}, ""},
        ArgCase{"chat_attach_folder", {{"tab", "t1"}, {"files", nullptr}}, ""},
        ArgCase{"uyap_case", {{"caseId", "1"}}, ""},
        ArgCase{"chat_send", {{"text", "x"}, {"onEvent", ch}, {"tab", "t"}, {"hint", nullptr}}, ""},
        ArgCase{"provider_models", {{"provider", "gemini"}}, ""},
        ArgCase{"archive_reader", {{"group", "g"}, {"id", "1"}}, ""},
        ArgCase{"ocr_done", {{"id", 3}}, ""},
        ArgCase{"firm_save", {{"firm", nullptr}}, ""},
        // Extra keys are ignored.
        ArgCase{"diag_note", {{"text", "n"}, {"other", 1}}, ""},
        // Missing required keys.
        ArgCase{"diag_note", Json::object(), "invalid args `text` for command `diag_note`: command diag_note missing required key text"},
        ArgCase{"uyap_download", {{"caseId", "1"}},
                "invalid args `documentId` for command `uyap_download`: command uyap_download missing required key documentId"},
        // Wrong types and nulls of required keys.
        ArgCase{"diag_note", {{"text", nullptr}}, "invalid args `text` for command `diag_note`: invalid type: null, expected a string"},
        ArgCase{"notification_test", {{"sound", "true"}},
                "invalid args `sound` for command `notification_test`: invalid type: string \"true\", expected a boolean"},
        ArgCase{"pdf_bytes", {{"id", -1}},
                "invalid args `id` for command `pdf_bytes`: invalid type: number -1, expected a non-negative whole number"},
        ArgCase{"pdf_bytes", {{"id", 2.5}},
                "invalid args `id` for command `pdf_bytes`: invalid type: number 2.5, expected a non-negative whole number"},
        ArgCase{"pdf_bytes", {{"id", 1.0}},
                "invalid args `id` for command `pdf_bytes`: invalid type: number 1.0, expected a non-negative whole number"},
        ArgCase{"pdf_bytes", {{"id", 18446744073709551615ull}}, ""},
        ArgCase{"are_files", {{"paths", {"a", 1}}},
                "invalid args `paths` for command `are_files`: element 1: invalid type: number 1, expected a string"},
        ArgCase{"portal_download", {{"portal", "p"}, {"path", "/x"}, {"query", {{"a", "b"}, {"c"}}}, {"label", Json::object()}},
                "invalid args `query` for command `portal_download`: element 1: invalid type: array, expected a pair of two strings"},
        ArgCase{"set_provider_key", {{"provider", "OpenAI"}, {"key", "k"}},
                "invalid args `provider` for command `set_provider_key`: unknown variant `OpenAI`, expected one of `anthropic`, "
                "`open_ai`, `gemini`, `local`, `claude_code`, `cursor`, `gemini_cli`, `antigravity`, `open_code`"},
        ArgCase{"archive_search", {{"tool", "t"}, {"args", nullptr}}, ""},
        ArgCase{"portal_call", {{"portal", "p"}, {"endpoint", "e"}, {"body", nullptr}}, ""},
        ArgCase{"portal_call", {{"portal", "p"}, {"endpoint", "e"}},
                "invalid args `body` for command `portal_call`: command portal_call missing required key body"},
        ArgCase{"archive_search", {{"tool", "t"}, {"args", Json::array()}}, ""},
        ArgCase{"save_settings", {{"settings", Json::array()}},
                "invalid args `settings` for command `save_settings`: invalid type: array, expected a Settings object"},
        ArgCase{"firm_save", {{"firm", "x"}}, "invalid args `firm` for command `firm_save`: invalid type: string \"x\", expected a Firm object"},
        // Channels.
        ArgCase{"setup_test", {{"onEvent", "7"}}, "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
        ArgCase{"setup_test", {{"onEvent", "__CHANNEL__:"}}, "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
        ArgCase{"setup_test", {{"onEvent", 7}}, "invalid args `onEvent` for command `setup_test`: invalid type: number 7, expected a string"},
        ArgCase{"setup_test", {{"onEvent", ch}}, ""},
        // Arguments that are no object are refused, even by a command that reads none.
        ArgCase{"firm_save", Json::array({1, 2}), "invalid args for command `firm_save`: invalid type: array, expected an object"},
        ArgCase{"app_info", Json("x"), "invalid args for command `app_info`: invalid type: string \"x\", expected an object"},
        ArgCase{"app_info", Json(5), "invalid args for command `app_info`: invalid type: number 5, expected an object"},
        ArgCase{"chat_stop", Json(true), "invalid args for command `chat_stop`: invalid type: boolean true, expected an object"},
        ArgCase{"app_info", Json(nullptr), ""},
        ArgCase{"firm_save", Json(nullptr), ""},
        // The first failing key in body order is the one reported.
        ArgCase{"uets_verify", {{"code", 1}},
                "invalid args `tckn` for command `uets_verify`: command uets_verify missing required key tckn"}),
    [](const ::testing::TestParamInfo<ArgCase>& info) { return info.param.command + "_" + std::to_string(info.index); });

// Commands of the test table, to watch the layer itself run bodies.
struct Probe {
  // Atomic because task bodies run on several threads at once. The count covers the whole process,
  // so a test has to compare it with an earlier reading and not with zero.
  std::atomic<int> runs{0};
  std::atomic<bool> ran_on_main{false};
};
// Built on first use, which C++ makes thread-safe, so the bodies need no set-up step before they
// touch it.
Probe& probe() {
  static Probe p;
  return p;
}

// The commands are registered while this constant is initialized, before main() starts the tests.
// The value itself does not matter; it gives the lambda something to initialize.
const bool registered = [] {
  register_test_command("test_once", RunMode::at_once, {{"text", ArgType::text}}, [](Context& ctx) -> Outcome {
    ++probe().runs;
    return Answer{Json(ctx.args.text("text"))};
  });
  register_test_command("test_task", RunMode::task, {{"text", ArgType::text}}, [](Context& ctx) -> Outcome {
    ++probe().runs;
    // The text "fail" picks the error path, so one command serves both the good and the failing
    // case.
    if (ctx.args.text("text") == "fail") return fail("Dosya açılamadı: yok");
    return Answer{Json(ctx.args.text("text"))};
  });
  register_test_command("test_stream", RunMode::task, {{"onEvent", ArgType::channel}, {"count", ArgType::number}},
                        [](Context& ctx) -> Outcome {
                          const Channel channel = ctx.args.channel("onEvent");
                          // Sends n = 0 up to count - 1 and then answers. A reader can therefore
                          // check a message's number against its position.
                          for (std::uint64_t i = 0; i < ctx.args.number("count"); ++i) channel.send(Json{{"n", i}});
                          return Answer{Json("done")};
                        });
  register_test_command("test_bytes", RunMode::at_once, {}, [](Context&) -> Outcome {
    // Zero and 255 are included because text handling would harm them: zero can end a string, and
    // 255 does not occur in UTF-8.
    return Answer{Bytes{0, 1, 2, 255}};
  });
  register_test_command("test_null", RunMode::task, {}, [](Context&) -> Outcome { return ok_null(); });
  // This one throws on a task thread and the next one in an at-once body, so together they cover
  // the guard in both run modes.
  register_test_command("test_throws", RunMode::task, {}, [](Context&) -> Outcome { throw std::runtime_error("boom"); });
  register_test_command("test_throws_json", RunMode::at_once, {}, [](Context&) -> Outcome {
    return Answer{Json(Json(5).get<std::string>())};  // the JSON library throws its type error
  });
  return true;
}();

// An at-once body that waits on another program: it says it started on its
// channel, and the call named "hold" waits until the test opens the gate.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  std::vector<std::string> log;
  // Takes the lock itself, so it must not be called by a thread that already holds the mutex,
  // which is not recursive.
  void note(const std::string& what) {
    std::lock_guard l(m);
    log.push_back(what);
  }
};
Gate& gate() {
  static Gate g;
  return g;
}

// Differs from the commands above in its last argument: the mode is at-once, but the body runs off
// the main thread.
const bool registered_off_main = register_test_command(
    "test_waits", RunMode::at_once, {{"name", ArgType::text}, {"onEvent", ArgType::channel}},
    [](Context& ctx) -> Outcome {
      const std::string& name = ctx.args.text("name");
      // Sent before any waiting, so the message goes out even while the gate is closed.
      ctx.args.channel("onEvent").send(Json{{"started", name}});
      gate().note(name + " start");
      if (name == "hold") {
        std::unique_lock l(gate().m);
        // Raised under the lock that wait() gives up. When the test gets the lock and reads 1, the
        // body is therefore already waiting. The predicate covers wake-ups without a cause and a
        // gate that is open from the start.
        ++gate().waiting;
        gate().cv.wait(l, [] { return gate().open; });
        --gate().waiting;
      }
      // Stands outside the block above, because the lock must be released before note() takes it
      // again.
      gate().note(name + " end");
      return Answer{Json(name)};
    },
    Runs::off_main);

// Starts a call and returns once the command layer has taken it; the future
// holds its answer (or error value).
std::future<Json> start_call(Harness& h, const std::string& name, Json args) {
  // Turns whichever kind of answer arrives into one JSON value: bytes become a marker and errors
  // are wrapped under "error", so a test can tell them from plain answers. A promise accepts one
  // value, so a second answer would throw.
  class PromiseReply final : public Reply {
   public:
    void value(const Json& v) override { p.set_value(v); }
    void bytes(Bytes) override { p.set_value(Json("bytes")); }
    void error(const Json& e) override { p.set_value(Json{{"error", e}}); }
    std::promise<Json> p;
  };
  // The call shares ownership of the reply, so the promise lives on after this function has
  // returned. The future is taken before the call is handed over.
  auto reply = std::make_shared<PromiseReply>();
  std::future<Json> answer = reply->p.get_future();
  Call call;
  call.name = name;
  call.args = std::move(args);
  call.reply = reply;
  call.app = h.app_ref();
  // The lambda refers to local variables, so this relies on run_on_main finishing it before
  // returning. A true result means that the layer knows the name and has taken the call; the body
  // may not have begun yet.
  h.app().run_on_main([&] { EXPECT_TRUE(invoke_handler(std::move(call), h.state())); });
  return answer;
}

// An unknown name is a kind of its own, not an error value from a body. The names include a wrong
// capital and a trailing space, although the arguments would suit the real command.
TEST(Dispatch, UnknownOrMiscasedNamesAreLeftToTheShell) {
  Harness h;
  for (const char* name : {"no_such_command", "Test_once", "test_once "}) {
    const CallResult r = h.invoke(name, {{"text", "x"}});
    EXPECT_EQ(r.kind, CallResult::Kind::not_found);
    EXPECT_EQ(r.value, Json(std::string("Command ") + name + " not found"));
  }
}

// The same sort of echo body is run in both modes, so the difference in the answering thread comes
// from the mode alone.
TEST(Dispatch, AtOnceRunsOnTheMainThreadAndTasksElsewhere) {
  Harness h;
  const CallResult once = h.invoke("test_once", {{"text", "a"}});
  ASSERT_EQ(once.kind, CallResult::Kind::value);
  EXPECT_EQ(once.value, "a");
  EXPECT_TRUE(once.answered_on_main);

  const CallResult task = h.invoke("test_task", {{"text", "b"}});
  ASSERT_EQ(task.kind, CallResult::Kind::value);
  EXPECT_EQ(task.value, "b");
  EXPECT_FALSE(task.answered_on_main);
}

TEST(Dispatch, TaskWithMissingKeyAnswersFromItsThreadWithoutRunningTheBody) {
  Harness h;
  // Earlier tests also raise this counter, so its value is noted first. If it is unchanged at the
  // end, the arguments were refused before the body was entered.
  const int before = probe().runs;
  const CallResult r = h.invoke("test_task", Json::object());
  ASSERT_EQ(r.kind, CallResult::Kind::error);
  EXPECT_EQ(r.error_text(), "invalid args `text` for command `test_task`: command test_task missing required key text");
  EXPECT_FALSE(r.answered_on_main);
  EXPECT_EQ(probe().runs, before);
}

// An exception that escapes a body is one Turkish sentence; its own text (a
// library's, in English) goes to the log only.
TEST(Dispatch, BodyErrorsAndEscapedExceptionsAreOneErrorValue) {
  // mkdtemp writes the final name over the X characters, so it needs a string of its own that may
  // be changed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zelvo-log-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  // The folder is set before the harness exists, so whatever is logged from then on goes to a file
  // that this test can read.
  log_dir_value().reset_for_testing();
  log_dir_value().set(dir);
  Harness h;
  // A failure that the body reports itself reaches the caller word for word; the replacement
  // sentence is for exceptions.
  EXPECT_EQ(h.invoke("test_task", {{"text", "fail"}}).error_text(), "Dosya açılamadı: yok");
  for (const char* name : {"test_throws", "test_throws_json"}) {
    const CallResult thrown = h.invoke(name);
    ASSERT_EQ(thrown.kind, CallResult::Kind::error) << name;
    EXPECT_EQ(thrown.error_text(), "Beklenmeyen bir hata oluştu.") << name;
  }
  const std::string log = zelvo::testing::slurp(dir / "zelvo.log");
  // The log keeps what the caller is not told: the command's name and the exception's own text.
  // For the second command that is the JSON library's type error 302, raised by reading the number
  // 5 as a string.
  EXPECT_NE(log.find("[command] test_throws: beklenmeyen hata: boom"), std::string::npos) << log;
  EXPECT_NE(log.find("[command] test_throws_json: beklenmeyen hata: [json.exception.type_error.302]"), std::string::npos)
      << log;
  // Cleared before the folder is removed, so later tests do not log into a path that no longer
  // exists.
  log_dir_value().reset_for_testing();
  std::filesystem::remove_all(dir);
}

// A thousand messages give a reordering or a loss room to show. Message i has to carry n = i, and
// no message may come after the answer.
TEST(Dispatch, ChannelMessagesArriveInOrderBeforeTheAnswer) {
  Harness h;
  const std::string channel = h.channel();
  const CallResult r = h.invoke("test_stream", {{"onEvent", channel}, {"count", 1000}});
  ASSERT_EQ(r.kind, CallResult::Kind::value);
  ASSERT_EQ(r.messages.size(), 1000u);
  EXPECT_EQ(r.late_messages, 0u);
  // Cutting off the prefix leaves the number: "__CHANNEL__:7" would give 7. Messages are labelled
  // with that number, not with the text.
  const auto id = std::stoull(channel.substr(channel_prefix.size()));
  for (std::size_t i = 0; i < r.messages.size(); ++i) {
    EXPECT_EQ(r.messages[i].first, id);
    EXPECT_EQ(r.messages[i].second["n"], i);
  }
}

// Null counts as a proper answer, so the caller is neither left waiting nor given an error.
TEST(Dispatch, ABodyWithoutValueAnswersNull) {
  Harness h;
  const CallResult r = h.invoke("test_null");
  ASSERT_EQ(r.kind, CallResult::Kind::value);
  EXPECT_TRUE(r.value.is_null());
}

TEST(Dispatch, BinaryAnswersStayBytes) {
  Harness h;
  const CallResult r = h.invoke("test_bytes");
  // The kind matters as much as the content: the same numbers sent as a JSON array would be a
  // value and fail here.
  ASSERT_EQ(r.kind, CallResult::Kind::bytes);
  EXPECT_EQ(r.bytes, (Bytes{0, 1, 2, 255}));
}

TEST(Dispatch, ManyConcurrentTasksAreEachAnsweredOnce) {
  Harness h;
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int i = 0; i < 32; ++i) {
    // The loop counter is captured by value, since it moves on while the thread runs. Each call
    // sends its own number and counts as good just when that number comes back, so answers swapped
    // between callers would lower the total.
    callers.emplace_back([&, i] {
      const CallResult r = h.invoke("test_task", {{"text", std::to_string(i)}});
      if (r.kind == CallResult::Kind::value && r.value == std::to_string(i)) ++good;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(good, 32);
}

// Any name other than "hold" passes the gate without waiting, so this test does not depend on the
// gate's state. It shows the mix that is special to such a command: at-once in the table, yet
// answered off the main thread.
TEST(Dispatch, AnAtOnceBodyThatWaitsOnAnotherProgramAnswersOffTheMainThreadAfterItsMessages) {
  Harness h;
  const CallResult r = h.invoke("test_waits", {{"name", "quick"}, {"onEvent", h.channel()}});
  ASSERT_EQ(r.kind, CallResult::Kind::value);
  EXPECT_EQ(r.value, "quick");
  EXPECT_FALSE(r.answered_on_main);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].second, (Json{{"started", "quick"}}));
  EXPECT_EQ(r.late_messages, 0u);
}

TEST(Dispatch, WhileSuchABodyWaitsTheMainThreadAndTasksGoOnAndLaterSuchCallsKeepTheirOrder) {
  Harness h;
  {
    // The gate is shared by the whole process, and other tests may have written to its log. It is
    // closed and emptied under the lock before the first call; the counter goes back to zero by
    // itself as bodies leave.
    std::lock_guard l(gate().m);
    gate().open = false;
    gate().log.clear();
  }
  std::future<Json> held = start_call(h, "test_waits", {{"name", "hold"}, {"onEvent", h.channel()}});
  // start_call returns when the call is taken, not when its body runs. Waiting for the counter
  // makes sure that the body really is held before the other commands are tried.
  ASSERT_TRUE(testing::eventually([] {
    std::lock_guard l(gate().m);
    return gate().waiting == 1;
  }));
  // The main thread is free: an at-once command and a task answer.
  const CallResult once = h.invoke("test_once", {{"text", "a"}});
  EXPECT_EQ(once.value, "a");
  EXPECT_TRUE(once.answered_on_main);
  EXPECT_EQ(h.invoke("test_task", {{"text", "b"}}).value, "b");
  // A later call of the same kind is taken, and waits for the one before it.
  std::future<Json> next = start_call(h, "test_waits", {{"name", "next"}, {"onEvent", h.channel()}});
  // Tried again with one such call held and a second one pending, so the queue itself must not
  // block the main thread either.
  EXPECT_EQ(h.invoke("test_once", {{"text", "c"}}).value, "c");
  {
    // Changed under the lock, so the waiting body cannot check the flag, miss the change, and then
    // sleep through the notification below.
    std::lock_guard l(gate().m);
    gate().open = true;
  }
  gate().cv.notify_all();
  // The wait is limited because get() would block for good if an answer never came; ASSERT keeps
  // the test from getting that far.
  ASSERT_EQ(held.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(next.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(held.get(), "hold");
  EXPECT_EQ(next.get(), "next");
  std::lock_guard l(gate().m);
  // "hold end" before "next start" is the proof that the two bodies did not overlap. If they ran
  // side by side, "next" would have written its lines while the gate was closed.
  EXPECT_EQ(gate().log, (std::vector<std::string>{"hold start", "hold end", "next start", "next end"}));
}

TEST(AppState, RequestIdsStartAtZeroAndNeverRepeat) {
  Harness h;
  // These two draws use up 0 and 1, so the threads below should start at 2.
  EXPECT_EQ(h.state().draw_request_id(), 0u);
  EXPECT_EQ(h.state().draw_request_id(), 1u);
  constexpr int threads = 8, per = 1000;
  // Sized before the threads start, and each thread appends to its own inner vector, so collecting
  // the numbers needs no lock that could hide a race in the drawing.
  std::vector<std::vector<std::uint64_t>> drawn(threads);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < per; ++i) drawn[t].push_back(h.state().draw_request_id());
    });
  for (auto& t : ts) t.join();
  std::set<std::uint64_t> all;
  for (auto& v : drawn) all.insert(v.begin(), v.end());
  // 8 threads with 1000 draws each give 8000 different numbers. With 2 as the smallest and 8001 as
  // the largest, they fill the range completely, so no number is skipped either.
  ASSERT_EQ(all.size(), std::size_t(threads * per));
  EXPECT_EQ(*all.begin(), 2u);
  EXPECT_EQ(*all.rbegin(), std::uint64_t(threads * per + 1));
}

}  // namespace
}  // namespace zelvo::commands
