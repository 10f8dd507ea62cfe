// The agent runner against real child processes: small shell programs that
// stand in for the agents, printing each agent's stream-JSON, stalling,
// flooding their error output, dying of a signal or leaving a program behind
// that keeps the pipes.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "agents/runner.h"
#include "base/folders.h"
#include "base/json.h"
#include "chat/problems.h"
#include "fakes/test_env.h"

namespace zelvo::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::put;
using testing::slurp;

// Events as the sink saw them, readable from the test's thread while a run goes on.
class Recorder {
 public:
  // The returned function holds a bare pointer to this recorder, so the recorder must outlive each
  // run that was given the sink. Events are kept as their JSON text, which lets a test compare a
  // whole run with a list of strings.
  chat::ChatEventSink sink() {
    return [this](chat::ChatEvent e) {
      std::lock_guard l(m_);
      events_.push_back(dump_json(chat::chat_event_object(e)));
      // The JSON form of a tool result carries its name and error flag but not its output, as the
      // expected events below show, so the output is kept in a list of its own.
      if (auto* r = std::get_if<chat::ToolResultEvent>(&e)) outputs_.push_back(r->output);
    };
  }
  // Returns a copy made under the lock, so the caller can walk through it while the run goes on
  // adding events.
  std::vector<std::string> events() const {
    std::lock_guard l(m_);
    return events_;
  }
  std::size_t count(std::string_view type) const {
    std::lock_guard l(m_);
    // Matches on the start of the JSON text, which relies on "type" being its first key. The
    // closing quote belongs to the key: counting "tool" must not count "tool_call". The doubled
    // braces are fmt's escape for a single one.
    const std::string key = fmt::format(R"({{"type":"{}")", type);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const std::string& e) { return e.starts_with(key); }));
  }
  // For tests that make several runs in a loop on one fixture; without it the events of one case
  // would be counted in the next.
  void clear() {
    std::lock_guard l(m_);
    events_.clear();
    outputs_.clear();
  }
  std::vector<std::string> outputs() const {
    std::lock_guard l(m_);
    return outputs_;
  }

 private:
  // Mutable because the const readers lock it too.
  mutable std::mutex m_;
  std::vector<std::string> events_;
  std::vector<std::string> outputs_;
};

// Signal 0 delivers nothing and only asks whether the process can be signalled. A killed child
// whose new parent has not collected it yet still answers that call, hence the second look at its
// state.
bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie waiting for init counts as gone.
  const std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
  // The program's name stands in parentheses and may itself hold spaces or a ')', so the search
  // runs from the end. In "42 (sh) Z 1" the last ')' is at 6 and the state letter two further on,
  // at 8. Text without a ')' counts as gone.
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Gives each test its own home with a folder for agent programs, a working folder and a log
// folder. A test writes a script with agent(), wraps it with base_run(), changes the fields it is
// about, and compares the result, the recorded events and agent_log().
class Runner : public testing::TempHome {
 protected:
  // The base class goes first because root() is needed for the paths. The log folder is reset
  // before it is set, so that agent_log() reads what this test's runs wrote.
  void SetUp() override {
    TempHome::SetUp();
    bin_ = root() / "bin";
    work_ = root() / "work";
    fs::create_directories(bin_);
    fs::create_directories(work_);
    log_dir_value().reset_for_testing();
    log_dir_value().set(root() / "log");
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the log folder must stop pointing below root() before
    // the base class takes its home down.
    log_dir_value().reset_for_testing();
    TempHome::TearDown();
  }

  // An agent program: a shell script with the given body.
  fs::path agent(std::string_view body, std::string_view name = "agent") {
    // A second call with the same name replaces the script, so a run built on the earlier one has
    // to be finished by then.
    const fs::path p = bin_ / std::string(name);
    put(p, fmt::format("#!/bin/sh\n{}\n", body));
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // The defaults are meant to keep the watchdog out of the way: ten minutes before a warning and
  // no time set for stopping. The run's sink writes to recorder_, so successive runs in one test
  // add to the same list.
  AgentRun base_run(const fs::path& program, AgentKind kind = AgentKind::claude_code) {
    AgentRun run;
    // The system folders are needed as well, since the scripts call sleep, cat, head, tr and
    // readlink by name.
    run.path_value = bin_.string() + ":/usr/bin:/bin";
    run.program = AgentProgram{program, {}};
    run.working_dir = work_;
    run.watchdog.warn_after = 10min;
    run.watchdog.stop_on_problem = true;
    run.sink = recorder_.sink();
    run.kind = kind;
    run.exit_grace = 200ms;
    return run;
  }
  // The messages of the "agent" entries of the log.
  std::vector<std::string> agent_log() {
    const std::string text = slurp(root() / "log" / "zelvo.log");
    std::vector<std::string> out;
    // Matches the head of an entry, at the start of the text or after a line feed. Messages can
    // span several lines, because quoted error output follows the exit line, so the log is cut at
    // these heads and not at line ends. The zone is fixed, so log times have to be written at +03.
    static const std::regex entry(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+03 \[agent\] )");
    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;
    // Two positions are noted for each head: where its message starts, just past the head, and
    // where the head itself starts, which is where the message before it ends.
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
      starts.push_back(static_cast<std::size_t>(it->position() + it->length()));
      ends.push_back(static_cast<std::size_t>(it->position()));
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // A head's match includes the line feed before it, so a message followed by another loses
      // its own line feed here. The last one runs to the end of the text and has it removed below.
      const std::size_t stop = i + 1 < ends.size() ? ends[i + 1] : text.size();
      std::string m = text.substr(starts[i], stop - starts[i]);
      if (!m.empty() && m.back() == '\n') m.pop_back();
      // The duration depends on the machine, so ", 3 sn," and ", 12 sn," both become ", N sn," and
      // the expected lines can be fixed strings.
      out.push_back(std::regex_replace(m, std::regex(R"(, \d+ sn,)"), ", N sn,"));
    }
    return out;
  }

  fs::path bin_;
  fs::path work_;
  Recorder recorder_;
};

// Turns lines of agent output into shell commands that print them byte for byte, so the cases can
// be written as plain JSON.
std::string quoted_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    std::string q;
    for (char c : l) {
      // Nothing can be escaped inside single quotes in sh, so a quote closes the string, adds an
      // escaped quote and opens it again: it's becomes 'it'\''s'.
      if (c == '\'') q += "'\\''";
      else q += c;
    }
    // The line is passed as an argument and not as the format, so a percent sign or a backslash in
    // the JSON reaches the output unchanged.
    out += fmt::format("printf '%s\\n' '{}'\n", q);
  }
  return out;
}

// --- what each agent's lines become ---

struct DialectCase {
  // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores, and
  // it must be unique in the suite.
  const char* name;
  AgentKind kind;
  std::vector<std::string> lines;
  // Compared as exact text, so both the order of the events and the order of the keys inside them
  // count.
  std::vector<std::string> events;
  // The conversation id that the run returns for its agent, taken from whichever field that
  // agent's format uses.
  std::optional<std::string> session;
};

// The fixture already descends from a GoogleTest class through Runner, so the parameter comes from
// the interface class and not from TestWithParam, which would bring in a second test base.
class Dialects : public Runner, public ::testing::WithParamInterface<DialectCase> {};

TEST_P(Dialects, LinesBecomeEventsInOrder) {
  const DialectCase& c = GetParam();
  // The program is a shell script in each case; the kind alone decides how its lines are read.
  auto run = base_run(agent(quoted_lines(c.lines)), c.kind);
  auto result = run_cli_agent(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, c.session);
  EXPECT_EQ(recorder_.events(), c.events);
}

const std::string delta_a =
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Kira "}},"session_id":"s1"})";
// The double space is deliberate. The two pieces join to "Kira artışı  yüzde", while the whole
// message below has a single space there, and the message is still taken for a repeat. The
// comparison therefore must not depend on the width of the spacing.
const std::string delta_b =
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"artışı  yüzde"}},"session_id":"s1"})";
// Also carries a tool call, which the first case expects to be dropped together with the repeated
// text.
const std::string whole_same =
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"Kira artışı yüzde"},{"type":"tool_use","name":"Read","input":{"file_path":"/a"}}]},"session_id":"s1"})";

// Some expectations rest on what is absent. Gemini's "auto" gives no model event; the name comes
// from the result's statistics, where the model with 9000 input tokens is told and the one with 40
// is not, and a second result adds nothing. Opencode's completed tool entry gives a call but no
// result event. In the antigravity case the same "Dava " in step 2 is new text and must not be
// dropped as a repeat of step 1.
INSTANTIATE_TEST_SUITE_P(
    Runner, Dialects,
    ::testing::Values(
        DialectCase{"claude_whole_message_equal_to_the_pieces_is_dropped_with_its_tool_call",
                    AgentKind::claude_code,
                    {R"({"type":"system","subtype":"init","session_id":"s1","model":"claude-opus-5"})", delta_a, delta_b,
                     whole_same, R"({"type":"result","subtype":"success","is_error":false,"result":"Kira artışı yüzde","session_id":"s1"})"},
                    {R"({"type":"model","name":"claude-opus-5"})", R"({"type":"text","text":"Kira "})",
                     R"({"type":"text","text":"artışı  yüzde"})"},
                    "s1"},
        DialectCase{"claude_differing_whole_message_follows_the_pieces",
                    AgentKind::claude_code,
                    {delta_a,
                     R"({"type":"assistant","message":{"content":[{"type":"text","text":"Başka metin"}]},"session_id":"s1"})",
                     R"({"type":"user","message":{"content":[{"type":"tool_result","content":"sonuç","is_error":false}]}})"},
                    {R"({"type":"text","text":"Kira "})", R"({"type":"text","text":"Başka metin"})",
                     R"({"type":"tool_result","name":"araç","is_error":false})"},
                    "s1"},
        DialectCase{"claude_result_alone_answers",
                    AgentKind::claude_code,
                    {R"({"type":"result","is_error":false,"result":"Cevap.","session_id":"s2"})"},
                    {R"({"type":"text","text":"Cevap."})"},
                    "s2"},
        DialectCase{"cursor",
                    AgentKind::cursor,
                    {R"({"type":"system","subtype":"init","session_id":"c-1","model":"GPT-6"})",
                     R"({"type":"tool_call","subtype":"started","tool_call":{"mcpToolCall":{"args":{"name":"zelvo-search_decisions","toolName":"search_decisions","args":{"phrase":"fesih"}}}},"session_id":"c-1"})",
                     R"({"type":"assistant","message":{"content":[{"type":"text","text":"Yargıtay"}]},"session_id":"c-1"})",
                     R"({"type":"result","subtype":"success","is_error":false,"result":"Yargıtay","session_id":"c-1"})"},
                    {R"({"type":"model","name":"GPT-6"})",
                     R"({"type":"tool_call","name":"search_decisions","arguments":{"phrase":"fesih"}})",
                     R"({"type":"text","text":"Yargıtay"})"},
                    "c-1"},
        DialectCase{"gemini",
                    AgentKind::gemini_cli,
                    {R"({"type":"init","session_id":"g-1","model":"gemini-3-pro"})",
                     R"({"type":"message","role":"assistant","content":"Karar ","delta":true})",
                     R"({"type":"tool_use","tool_name":"google_web_search","parameters":{"query":"kira"}})",
                     R"({"type":"message","role":"assistant","content":"özeti","delta":true})",
                     R"({"type":"tool_result","tool_id":"web_fetch-2","status":"error","error":{"message":"404 Not Found"}})"},
                    {R"({"type":"model","name":"gemini-3-pro"})", R"({"type":"text","text":"Karar "})",
                     R"({"type":"tool_call","name":"google_web_search","arguments":{"query":"kira"}})",
                     R"({"type":"text","text":"özeti"})", R"({"type":"tool_result","name":"web_fetch-2","is_error":true})"},
                    "g-1"},
        DialectCase{"gemini_names_its_model_once_and_not_its_router",
                    AgentKind::gemini_cli,
                    {R"({"type":"init","session_id":"g-2","model":"auto"})",
                     R"({"type":"message","role":"assistant","content":"Tamam.","delta":true})",
                     R"({"type":"result","status":"success","stats":{"models":{"gemini-3.5-flash-lite":{"input_tokens":40},"gemini-3.1-pro":{"input_tokens":9000}}}})",
                     R"({"type":"result","status":"success","stats":{"models":{"gemini-3.1-pro":{"input_tokens":9000}}}})"},
                    {R"({"type":"text","text":"Tamam."})", R"({"type":"model","name":"gemini-3.1-pro"})"},
                    "g-2"},
        DialectCase{"opencode",
                    AgentKind::open_code,
                    {R"({"type":"text","sessionID":"ses_1","part":{"type":"text","text":"Cevap metni"}})",
                     R"({"type":"tool_use","sessionID":"ses_1","part":{"type":"tool","tool":"zelvo_get_decision","state":{"status":"completed","input":{"document_id":"d9"},"output":"karar"}}})"},
                    {R"({"type":"text","text":"Cevap metni"})",
                     R"({"type":"tool_call","name":"zelvo_get_decision","arguments":{"document_id":"d9"}})"},
                    "ses_1"},
        DialectCase{"antigravity_a_new_step_starts_its_own_text",
                    AgentKind::antigravity,
                    {R"({"event":"init","init":{"model":"gemini-3-flash"},"conversation_id":"cv1"})",
                     R"({"event":"step_update","step_update":{"conversation_id":"cv1","step_index":1,"step_type":"agent_response","text_delta":"Dava "}})",
                     R"({"event":"step_update","step_update":{"step_index":2,"step_type":"agent_response","text_delta":"Dava "}})"},
                    {R"({"type":"model","name":"gemini-3-flash"})", R"({"type":"text","text":"Dava "})",
                     R"({"type":"text","text":"Dava "})"},
                    "cv1"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- exit rules, messages and the log line ---

struct ExitCase {
  const char* name;
  // The body of the sh script. Its last command sets the exit status unless it exits or kills
  // itself.
  std::string script;
  std::optional<std::string> error;  // none: success
  std::string log;                   // the log message, seconds shown as N
};

class ExitRules : public Runner, public ::testing::WithParamInterface<ExitCase> {};

// Ends the failure messages whose cause could not be classified. A classified problem replaces the
// whole message, so this hint is not expected there.
const std::string hint =
    "Aracın komut satırında oturum açık olduğundan emin olun (ör. terminalde bir kez `claude` çalıştırıp giriş yapın).";
// One complete message in Claude Code's format, enough for a run to count as answered. It has no
// line feed at its end, so scripts that go on after it must add one.
const std::string answer_line = R"(printf '%s\n' '{"type":"assistant","message":{"content":[{"type":"text","text":"Tamam"}]}}')";

// Takes the expected wording from the classifier itself, so these tests do not depend on its text.
// The result is dereferenced unchecked: pass only text that the classifier recognises.
std::string classified(std::string_view text) { return chat::classify_provider_error(text)->message; }

TEST_P(ExitRules, DecideTheResultAndTheLogLine) {
  const ExitCase& c = GetParam();
  auto run = base_run(agent(c.script));
  // With stopping on, "Error: Invalid API key" on the error output would end the run as an
  // authentication problem before the script's exit status was judged.
  run.watchdog.stop_on_problem = false;  // classified lines reach the exit rules
  auto result = run_cli_agent(run);
  if (c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *c.error);
  } else {
    EXPECT_TRUE(result) << result.error();
  }
  // A run that reaches its exit writes exactly one entry, whether it succeeded or failed.
  EXPECT_EQ(agent_log(), std::vector<std::string>{c.log});
}

// An answer outweighs the exit status: exit 3 after an answer is a success, while exit 0 without
// one is a failure. An error event after the answer still fails the run. A result flagged as an
// error is not an answer even if its text came as an assistant message. In quoted output a
// one-word tag such as [INFO] drops its line, but "[bağlantı hatası]" has two words and stays. The
// log's closing remark that nothing was written refers to plain output, so it can follow a list of
// events.
INSTANTIATE_TEST_SUITE_P(
    Runner, ExitRules,
    ::testing::Values(
        ExitCase{"answered_clean", answer_line, std::nullopt,
                 "Claude Code bitti: çıkış 0, N sn, cevap var, olaylar [assistant]"},
        ExitCase{"answered_then_failed_still_succeeds", answer_line + "\necho 'uyarı' >&2\nexit 3", std::nullopt,
                 "Claude Code bitti: çıkış 3, N sn, cevap var, olaylar [assistant]\nuyarı"},
        ExitCase{"error_after_answer_fails_with_it",
                 answer_line + R"(
printf '%s\n' '{"type":"error","error":"bağlantı koptu"}')",
                 "Claude Code: bağlantı koptu",
                 "Claude Code bitti: çıkış 0, N sn, cevap var, olaylar [assistant, error]"},
        ExitCase{"classified_error_line", R"(printf '%s\n' '{"type":"error","error":"429 Too Many Requests"}')",
                 classified("429 Too Many Requests"),
                 "Claude Code bitti: çıkış 0, N sn, cevap yok, olaylar [error]\n(araç hiçbir şey yazmadı)"},
        ExitCase{"failure_quotes_the_error_output_without_its_tag_lines",
                 "echo '[INFO] başlıyor' >&2\necho 'bir' >&2\necho '[bağlantı hatası] iki' >&2\nexit 2",
                 "Claude Code hata verdi:\nbir\n[bağlantı hatası] iki. " + hint,
                 "Claude Code bitti: çıkış 2, N sn, cevap yok, olaylar []\nbir\n[bağlantı hatası] iki"},
        ExitCase{"api_error_made_up_as_an_answer_is_the_problem_it_reports",
                 quoted_lines({R"({"type":"assistant","message":{"model":"<synthetic>","role":"assistant","content":[{"type":"text","text":"Invalid API key · Fix external API key"}]},"session_id":"s9","error":"authentication_failed"})",
                               R"({"type":"result","subtype":"success","is_error":true,"api_error_status":401,"result":"Invalid API key · Fix external API key","session_id":"s9"})"}) +
                     "exit 1",
                 classified("Invalid API key · Fix external API key"),
                 "Claude Code bitti: çıkış 1, N sn, cevap yok, olaylar [assistant, result]\n(araç hiçbir şey yazmadı)"},
        ExitCase{"failure_quotes_the_last_meaningful_line_without_colours_or_warnings",
                 "echo 'Warning: 256-color support not detected.' >&2\n"
                 "echo 'Warning: --allowed-tools cli argument is deprecated and will be removed in 1.0' >&2\n"
                 "printf '\\033[31mGemini CLI is not running in a trusted directory\\033[0m\\n' >&2\nexit 55",
                 "Claude Code hata verdi:\nGemini CLI is not running in a trusted directory. " + hint,
                 "Claude Code bitti: çıkış 55, N sn, cevap yok, olaylar []\nGemini CLI is not running in a trusted directory"},
        ExitCase{"failure_without_output", "exit 1", "Claude Code hata verdi. " + hint,
                 "Claude Code bitti: çıkış 1, N sn, cevap yok, olaylar []\n(araç hiçbir şey yazmadı)"},
        ExitCase{"killed_by_a_signal", "echo 'çöktü' >&2\nkill -9 $$", "Claude Code hata verdi:\nçöktü. " + hint,
                 "Claude Code bitti: çıkış sinyal, N sn, cevap yok, olaylar []\nçöktü"},
        ExitCase{"failure_with_classified_error_output", "echo 'Error: Invalid API key' >&2\nexit 1",
                 classified("Error: Invalid API key\n"),
                 "Claude Code bitti: çıkış 1, N sn, cevap yok, olaylar []\nError: Invalid API key"},
        ExitCase{"clean_exit_with_one_plain_line", "echo 'Lütfen önce giriş yapın'",
                 "Claude Code cevap vermeden kapandı:\nLütfen önce giriş yapın\n" + hint,
                 "Claude Code bitti: çıkış 0, N sn, cevap yok, olaylar []\nLütfen önce giriş yapın"},
        ExitCase{"clean_exit_with_one_classified_plain_line", "echo 'Session has expired, log in again'",
                 classified("Session has expired, log in again"),
                 "Claude Code bitti: çıkış 0, N sn, cevap yok, olaylar []\nSession has expired, log in again"},
        ExitCase{"clean_exit_having_said_nothing", R"(printf '%s\n' '{"type":"system","subtype":"init"}')",
                 "Claude Code cevap vermeden kapandı. " + hint,
                 "Claude Code bitti: çıkış 0, N sn, cevap yok, olaylar [system]\n(araç hiçbir şey yazmadı)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Runner, EventNamesAreDistinctAndAtMostTwenty) {
  std::string script;
  // The shell's printf repeats its format for each argument, so every type is printed on two
  // lines. The doubled braces are again fmt's escape.
  for (int i = 0; i < 25; ++i) script += fmt::format("printf '%s\\n' '{{\"type\":\"t{}\"}}' '{{\"type\":\"t{}\"}}'\n", i, i);
  // A line with both keys, an object without a type and broken JSON must not fail the run. They
  // come after twenty names have been taken, as does the answer, which is why "assistant" is
  // missing from the expected list although the log says there was an answer.
  script += R"(printf '%s\n' '{"event":"e","type":"x"}' '{"n":1}' '{bozuk' )" "\n" + answer_line;
  ASSERT_TRUE(run_cli_agent(base_run(agent(script))));
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(fmt::format("t{}", i));
  const auto log = agent_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], fmt::format("Claude Code bitti: çıkış 0, N sn, cevap var, olaylar [{}]", fmt::join(names, ", ")));
}

// Plain lines on the standard output are what the message quotes when an agent exits with 0 and no
// answer.
TEST_F(Runner, DiagnosticLinesKeepTheLastTwelveCut) {
  std::string script;
  for (int i = 1; i <= 14; ++i) script += fmt::format("echo '  satır {}  '\n", i);
  // Adds a blank line, which must not use up a place, and a line of 400 zeros, which is to be cut
  // to 300.
  script += "echo '   '\nprintf '%0400d\\n' 0\nexit 0";
  auto result = run_cli_agent(base_run(agent(script)));
  ASSERT_FALSE(result);
  std::string detail;
  // Fifteen lines are not blank, the fourteen numbered ones and the zeros. The last twelve are
  // therefore 4 to 14, trimmed of their outer spaces, followed by the zeros.
  for (int i = 4; i <= 14; ++i) detail += fmt::format("satır {}\n", i);
  detail += std::string(300, '0');
  EXPECT_EQ(result.error(), "Claude Code cevap vermeden kapandı:\n" + detail + "\n" + hint);
}

// --- streams ---

TEST_F(Runner, EnvironmentArgumentsFolderAndInputReachTheAgent) {
  const fs::path out = root() / "out";
  fs::create_directories(out);
  // The script writes down what it was given, one file for each thing, and answers at the end so
  // that the run succeeds. The files are overwritten by each run, which lets the later runs below
  // use the same script.
  const std::string script = fmt::format(
      "printf '%s' \"$PATH\" > {0}/path\nprintf '%s' \"$OPENCODE_ENABLE_EXA\" > {0}/exa\npwd > {0}/cwd\n"
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done > {0}/args\ncat > {0}/stdin\n"
      "readlink /proc/$$/fd/0 > {0}/fd0\n{1}",
      out.string(), answer_line);
  auto run = base_run(agent(script));
  run.program.leading_args = {"--önce"};
  // The argument with a space and the empty one show that arguments are passed as a list: a shell
  // in between would split the first and lose the second.
  run.args = {"-p", "iki kelime", ""};
  // Quotes, a dollar sign and backticks would be changed by a shell, and the missing final line
  // feed would show if one were added.
  const std::string payload = "İlk satır\n\"tırnak\" $HOME `x`\n\xF0\x9F\x98\x80 son";
  run.stdin_payload = payload;
  ASSERT_TRUE(run_cli_agent(run));
  EXPECT_EQ(slurp(out / "path"), bin_.string() + ":/usr/bin:/bin");
  EXPECT_EQ(slurp(out / "exa"), "1");
  EXPECT_EQ(slurp(out / "cwd"), work_.string() + "\n");
  EXPECT_EQ(slurp(out / "args"), "[--önce][-p][iki kelime][]");
  EXPECT_EQ(slurp(out / "stdin"), payload);

  // Cursor reads no input: the null device.
  run.stdin_payload.reset();
  // The answer line is also a valid message in Cursor's format, so the script can stay as it is.
  run.kind = AgentKind::cursor;
  ASSERT_TRUE(run_cli_agent(run));
  EXPECT_EQ(slurp(out / "stdin"), "");
  EXPECT_EQ(slurp(out / "fd0"), "/dev/null\n");

  // An empty payload closes the input at once.
  run.stdin_payload = "";
  // The script's cat returns only at the end of its input, so this run would hang if the input
  // stayed open.
  ASSERT_TRUE(run_cli_agent(run));
  EXPECT_EQ(slurp(out / "stdin"), "");
  // An empty payload is not the same as none: the agent still gets a real input that ends at once,
  // not the null device.
  EXPECT_NE(slurp(out / "fd0"), "/dev/null\n");
}

TEST_F(Runner, AnAgentThatDoesNotReadItsInputStillAnswers) {
  auto run = base_run(agent(answer_line));
  // 4 MiB is far more than a pipe holds, so the write cannot be complete when the script exits
  // without reading. The broken pipe must neither block the run nor turn the answer into a
  // failure.
  run.stdin_payload = std::string(4 << 20, 'x');
  EXPECT_TRUE(run_cli_agent(run));
}

TEST_F(Runner, StartFailureNamesTheAgentAndLogsNothing) {
  // No such program exists in the folder, so no child ever runs and there is no exit to log.
  auto result = run_cli_agent(base_run(bin_ / "yok", AgentKind::gemini_cli));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Gemini CLI başlatılamadı: ")) << result.error();
  EXPECT_TRUE(agent_log().empty());
}

TEST_F(Runner, ProgramLeftBehindHoldingThePipesDoesNotHoldTheRun) {
  const fs::path pid_file = root() / "orphan";
  // The background sleep inherits both output pipes and keeps them open for 60 seconds after the
  // agent is gone, so a runner that waited for the end of the streams would wait that long.
  auto run = base_run(agent(fmt::format("sleep 60 &\necho $! > {}\n{}", pid_file.string(), answer_line)));
  auto result = run_cli_agent(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{R"({"type":"text","text":"Tamam"})"});
  EXPECT_EQ(agent_log(), std::vector<std::string>{"Claude Code bitti: çıkış 0, N sn, cevap var, olaylar [assistant]"});
  const int orphan = std::stoi(slurp(pid_file));
  // The leftover program is also ended, even though the run succeeded. Its death is seen a little
  // later than the run's return, hence the repeated check.
  EXPECT_TRUE(eventually([&] { return process_gone(orphan); }));
}

TEST_F(Runner, LinesWrittenJustBeforeTheExitAreRead) {
  std::string script;
  for (int i = 0; i < 2000; ++i) script += fmt::format("{{\"type\":\"message\",\"role\":\"assistant\",\"content\":\"{} \",\"delta\":true}}\n", i);
  // The lines go through a file so that one cat writes all of them in a burst, about 137,000
  // bytes. Some can still be in the pipe when the script exits, and a runner that stopped reading
  // at the exit would lose them.
  put(root() / "lines", script);
  auto run = base_run(agent(fmt::format("cat {}\necho son >&2\nexit 0", (root() / "lines").string())), AgentKind::gemini_cli);
  ASSERT_TRUE(run_cli_agent(run));
  // Each piece is an event of its own, so a single lost line shows in the count.
  EXPECT_EQ(recorder_.count("text"), 2000u);
}

// A line without its end is kept up to its bound; what follows its line feed
// is read as usual, so the agent's answer after it still arrives.
TEST_F(Runner, AnEndlessOutputLineIsCutAndTheNextLinesStillCount) {
  // The long line is made of x and is not JSON, so it yields no event; the echo supplies the line
  // feed that ends it.
  auto run = base_run(agent("head -c 9000000 /dev/zero | tr '\\0' 'x'\necho\n" + answer_line));
  auto result = run_cli_agent(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(recorder_.events(), std::vector<std::string>{R"({"type":"text","text":"Tamam"})"});
}

TEST_F(Runner, GeminiIsTrustedInTheAgentWorkspaceOnly) {
  ASSERT_TRUE(app_support_dir());
  const fs::path workspace = *app_support_dir() / "agent-workspace";
  fs::create_directories(workspace);
  // The script puts the variable's value into its own answer, so the recorded text shows what the
  // agent received: "[true]" if set, "[]" if not.
  const std::string script =
      R"(printf '{"type":"message","role":"assistant","content":"[%s]","delta":true}\n' "$GEMINI_CLI_TRUST_WORKSPACE")";
  auto run = base_run(agent(script), AgentKind::gemini_cli);
  run.working_dir = workspace;
  ASSERT_TRUE(run_cli_agent(run));
  // Same agent and script, only the folder differs, so the second answer shows that the folder
  // decides and not just the kind of agent.
  run.working_dir = work_;
  ASSERT_TRUE(run_cli_agent(run));
  // Another agent in the workspace is not told.
  auto other = base_run(agent(R"(printf '{"type":"text","part":{"text":"[%s]"}}\n' "$GEMINI_CLI_TRUST_WORKSPACE")"),
                        AgentKind::open_code);
  other.working_dir = workspace;
  ASSERT_TRUE(run_cli_agent(other));
  EXPECT_EQ(recorder_.events(),
            (std::vector<std::string>{R"({"type":"text","text":"[true]"})", R"({"type":"text","text":"[]"})",
                                      R"({"type":"text","text":"[]"})"}));
}

TEST_F(Runner, UnreadableOutputFailsTheRun) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. The sleep keeps the agent alive after them, so
  // the failure comes from the line itself and not from an exit, which is also why no exit line is
  // logged.
  auto result = run_cli_agent(base_run(agent("printf 'ok\\n\\377\\376\\n'\nsleep 30")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Claude Code çıktısı okunamadı: satır geçerli UTF-8 değil.");
  EXPECT_TRUE(agent_log().empty());
}

TEST_F(Runner, ErrorOutputEndsAtItsFirstUnreadableLineAndIsDrainedAfterIt) {
  // The 3,000,000 bytes after the unreadable line are more than a pipe holds. If reading stopped
  // at that line, the agent would block while writing and never reach its exit 1.
  auto result = run_cli_agent(
      base_run(agent("printf 'ilk\\n\\377\\nsonra\\n' >&2\nhead -c 3000000 /dev/zero | tr '\\0' 'a' >&2\nexit 1")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Claude Code hata verdi:\nilk. " + hint);
}

TEST(ErrorOutput, KeepsTheLastMebibyteOnLineBoundaries) {
  ErrorOutputCollector c;
  const std::string line(999, 'x');
  std::size_t collected = 0;
  // Each line is 995 x and a four-digit number, 999 characters, and is stored with one line feed
  // as 1000 bytes. 3000 of them exceed the bound. feed() returns the lines completed by that call,
  // one each time here.
  for (int i = 0; i < 3000; ++i) collected += c.feed(fmt::format("{}{:04}\r\n", line.substr(0, 995), i)).size();
  EXPECT_EQ(collected, 3000u);
  // finish() hands over a last line that had no line feed; here each line was complete, so nothing
  // is left.
  auto last = c.finish();
  EXPECT_TRUE(last.empty());
  const std::string kept = c.text();
  EXPECT_LE(kept.size(), kept_error_output_bytes);
  // Whole lines are dropped from the front, so the space left unused stays below two lines. The
  // multiple of 1000 checked next shows that no line was cut and that the carriage returns were
  // not stored.
  EXPECT_GT(kept.size(), kept_error_output_bytes - 2000);
  EXPECT_EQ(kept.size() % 1000, 0u);
  EXPECT_TRUE(kept.ends_with("2999\n"));
  EXPECT_EQ(kept.find('\r'), std::string::npos);

  ErrorOutputCollector endless;
  for (int i = 0; i < 3000; ++i) endless.feed(std::string(1000, 'y'));
  // A single line that never ended is still delivered once, by finish(). Its kept text is one byte
  // short of the bound, which leaves room for the line feed added to it.
  EXPECT_EQ(endless.finish().size(), 1u);
  EXPECT_EQ(endless.text(), std::string(kept_error_output_bytes - 1, 'y') + "\n");

  ErrorOutputCollector broken;
  // Collecting ends for good at the unreadable line: "c" is dropped although it is in the same
  // piece, and later pieces give neither lines nor text.
  EXPECT_EQ(broken.feed("a\nb\xff\nc\n"), std::vector<std::string>{"a"});
  EXPECT_TRUE(broken.ended());
  EXPECT_TRUE(broken.feed("d\n").empty());
  EXPECT_TRUE(broken.finish().empty());
  EXPECT_EQ(broken.text(), "a\n");
}

// --- problems on the error output ---

TEST_F(Runner, OnlyTheFirstProblemIsToldAndOnlyQuotaOrAuthStops) {
  struct Case {
    const char* first;
    const char* second;
    bool stop_on_problem;
    bool stops;
    const char* kind;
  };
  // The three cases vary one reason at a time. A quota problem does not stop the run if stopping
  // is off, a busy service does not stop it even if stopping is on, and an authentication problem
  // with stopping on does.
  const Case cases[] = {
      {"Error: 429 rate limit", "401 Unauthorized", false, false, "quota"},
      {"503 overloaded, try later", "Invalid API key", true, false, "busy"},
      {"Invalid API key", "429", true, true, "auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    recorder_.clear();
    const fs::path go = root() / "go";
    // The file from the case before would let this case's script pass its loop at once.
    fs::remove(go);
    // Both problems are written before the wait, and the answer comes only once the file exists.
    // The test can thus see the problem reported while the agent is still running.
    auto run = base_run(agent(fmt::format("echo '{}' >&2\necho '{}' >&2\nwhile [ ! -e {} ]; do sleep 0.01; done\n{}",
                                          c.first, c.second, go.string(), answer_line)));
    run.watchdog.stop_on_problem = c.stop_on_problem;
    // Written by the thread and read only after join(), so it needs no lock.
    Result<std::optional<std::string>> result = std::nullopt;
    std::thread t([&] { result = run_cli_agent(run); });
    ASSERT_TRUE(eventually([&] { return recorder_.count("problem") == 1; }));
    // Releases the script in the cases that go on; in the stopping case the run ends without it.
    put(go, "");
    t.join();
    const auto problem = chat::classify_provider_error(c.first);
    EXPECT_EQ(recorder_.events().front(), dump_json(chat::chat_event_object(chat::ProblemEvent{problem->kind, problem->message})));
    EXPECT_EQ(std::string(chat::problem_kind_id(problem->kind)), c.kind);
    // Counted again after the run is over, when the second line has been read too where the run
    // was not stopped.
    EXPECT_EQ(recorder_.count("problem"), 1u);
    if (c.stops) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), problem->message);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

TEST(ReportProblem, SendsOnceAndStopsForQuotaAndAuth) {
  std::vector<chat::ChatEvent> sent;
  chat::ChatEventSink sink = [&](chat::ChatEvent e) { sent.push_back(std::move(e)); };
  // The caller's flag is passed by reference and carries the "already told" state from one call to
  // the next.
  bool reported = false;
  EXPECT_FALSE(report_problem("her şey yolunda", true, reported, sink));
  EXPECT_FALSE(reported);
  EXPECT_EQ(report_problem("quota exceeded", true, reported, sink), classified("quota exceeded"));
  // An authentication problem would stop the run if it came first, but after a reported one it is
  // neither sent nor returned.
  EXPECT_FALSE(report_problem("Invalid API key", true, reported, sink));
  EXPECT_EQ(sent.size(), 1u);
  bool other = false;
  // With stopping off the problem is still sent; only the returned message, which would end the
  // run, is missing.
  EXPECT_FALSE(report_problem("quota exceeded", false, other, sink));
  // The assignment yields the variable itself, so the call gets the same flag, cleared. The event
  // is sent, but an overloaded service returns no message to stop with.
  EXPECT_FALSE(report_problem("529 overloaded", true, reported = false, sink));
  // One quota problem for each of the two flags and the overload after the reset.
  EXPECT_EQ(sent.size(), 3u);
}

// --- the watchdog ---

TEST_F(Runner, WarnsOnceThenStopsAfterTheSilenceSinceTheLastLine) {
  const fs::path pids = root() / "pids";
  // The agent's first line must come before the first warning, even on a busy machine.
  for (auto [warn, stop] : {std::pair{500ms, 700ms}, std::pair{900ms, 50ms}}) {
    recorder_.clear();
    // exec puts the sleep in the shell's place, so $$ stays the number of the process that falls
    // silent. Both numbers are written before the answer, so they are there when the run is
    // stopped.
    auto run = base_run(agent(fmt::format("sleep 60 &\necho $$ $! > {}\n{}\nexec sleep 60", pids.string(), answer_line)));
    run.watchdog.warn_after = warn;
    // In the second pair the stop time is shorter than the warning time, 50 ms against 900 ms, and
    // the warning must still come before the stop.
    run.watchdog.stop_after = stop;
    auto result = run_cli_agent(run);
    ASSERT_FALSE(result);
    // The message names whole minutes and at least one, so a silence of under a second reads as 1.
    EXPECT_EQ(result.error(),
              "Yapay zekâ 1 dakikadır yanıt vermediği için durduruldu. Kotanızı ve internet bağlantınızı kontrol edip "
              "tekrar deneyin.");
    // The warning appears once, and its time is in whole seconds: 500 ms and 900 ms both give 0.
    EXPECT_EQ(recorder_.events(),
              (std::vector<std::string>{R"({"type":"text","text":"Tamam"})", R"({"type":"stalled","seconds":0})"}));
    std::istringstream ids(slurp(pids));
    int agent_pid = 0, child = 0;
    ids >> agent_pid >> child;
    // The background child has to go as well, so the stop must reach the agent's whole group and
    // not just its first process.
    EXPECT_TRUE(eventually([&] { return process_gone(agent_pid) && process_gone(child); }));
  }
  EXPECT_TRUE(agent_log().empty());
}

TEST_F(Runner, KeepWaitingRearmsTheWarningAndAnUnsetStopNeverStops) {
  const fs::path go = root() / "go";
  auto run = base_run(agent(fmt::format("while [ ! -e {} ]; do sleep 0.01; done\n{}", go.string(), answer_line)));
  // No stop time is set, so however often the 40 ms pass, only the file can bring this run to its
  // answer.
  run.watchdog.warn_after = 40ms;
  run.watchdog.keep_waiting_signal = std::make_shared<Notifier>();
  Result<std::optional<std::string>> result = std::nullopt;
  std::thread t([&] { result = run_cli_agent(run); });
  ASSERT_TRUE(eventually([&] { return recorder_.count("stalled") == 1; }));
  // Without a wake-up the warning is not repeated however long the silence.
  ASSERT_TRUE(eventually([&] { return run.watchdog.keep_waiting_signal->waiting() == 1; }));
  // Sent only after the watchdog is known to be waiting, since a wake-up with nobody waiting could
  // be lost. It starts a new period of silence, which brings the second warning.
  run.watchdog.keep_waiting_signal->notify_one();
  ASSERT_TRUE(eventually([&] { return recorder_.count("stalled") == 2; }));
  put(go, "");
  t.join();
  ASSERT_TRUE(result) << result.error();
  // Two warnings for one wake-up: the first period gave one, the re-armed one gave the other.
  EXPECT_EQ(recorder_.count("stalled"), 2u);
  EXPECT_EQ(recorder_.count("text"), 1u);
}

TEST_F(Runner, AbandoningKillsTheAgentsGroupAndLogsNothing) {
  const fs::path pids = root() / "pids";
  // The numbers are written to a temporary name and then renamed, so once the file exists it holds
  // both. Waiting on a file written in place could read it half filled.
  auto run = base_run(agent(fmt::format("sleep 60 &\necho $$ $! > {}.tmp\nmv {}.tmp {}\nexec sleep 60", pids.string(),
                                        pids.string(), pids.string())));
  std::stop_source abandon;
  run.stop = abandon.get_token();
  Result<std::optional<std::string>> result = std::nullopt;
  std::thread t([&] { result = run_cli_agent(run); });
  ASSERT_TRUE(eventually([&] { return fs::exists(pids); }));
  abandon.request_stop();
  t.join();
  ASSERT_FALSE(result);
  // Abandoning has a fixed error of its own, which lets a caller tell it from a failure of the
  // agent.
  EXPECT_EQ(result.error(), run_abandoned);
  std::istringstream ids(slurp(pids));
  int agent_pid = 0, child = 0;
  ids >> agent_pid >> child;
  EXPECT_TRUE(eventually([&] { return process_gone(agent_pid) && process_gone(child); }));
  EXPECT_TRUE(agent_log().empty());
}

// --- pure helpers ---

TEST(OutputTail, PrefersUntaggedLinesAndKeepsTheLastFive) {
  struct Case {
    const char* text;
    const char* tail;
  };
  // A tag is one word in brackets followed by a space, so "[iki kelime] gerçek" and
  // "[INFO]bitişik" count as real text. Tagged lines and known warnings are dropped only if
  // something else remains; otherwise they are the tail. In the third case b, c, d, e and f are
  // the last five of six untagged lines. Terminal sequences for colour and title are removed, and
  // lines are trimmed.
  const Case cases[] = {
      {"", ""},
      {"  \n\n", ""},
      {"a\n b \n[INFO] x\nc\nd\ne\nf\n", "b\nc\nd\ne\nf"},
      {"[INFO] bir\n[WARN] iki\n", "[INFO] bir\n[WARN] iki"},
      {"[iki kelime] gerçek\n[INFO] etiket\n", "[iki kelime] gerçek"},
      {"[INFO]bitişik\n", "[INFO]bitişik"},
      {"1\n2\n3\n4\n5\n6\n7", "3\n4\n5\n6\n7"},
      {"\x1b[31mkırmızı\x1b[0m hata\n", "kırmızı hata"},
      {"\x1b]0;başlık\x07\x1b[1;33mx\x1b[m\n", "x"},
      {"Warning: --allowed-tools is deprecated\nasıl hata\nWarning: 256-color support not detected.\n", "asıl hata"},
      {"(node:4242) [DEP0040] DeprecationWarning: The `punycode` module is deprecated.\n"
       "(Use `node --trace-deprecation ...` to show where the warning was created)\nçöktü\n",
       "çöktü"},
      {"Warning: yalnız uyarı\n", "Warning: yalnız uyarı"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_tail(c.text), c.tail) << c.text;
}

TEST(Watchdog, MinutesFromTheSettings) {
  struct Case {
    std::uint64_t warn;
    std::optional<std::uint64_t> stop;
    std::chrono::minutes warn_after;
    std::optional<std::chrono::minutes> stop_after;
  };
  // The warning is held between 1 and 10 minutes, so 0 becomes 1 and 30 becomes 10. The stop is
  // held between 5 and 60, so 3 becomes 5 and 61 becomes 60. An unset stop stays unset, but a stop
  // of 0 becomes 5 and does not mean never.
  const Case cases[] = {
      {0, std::nullopt, 1min, std::nullopt}, {2, 0, 2min, 5min},   {30, 3, 10min, 5min},
      {10, 5, 10min, 5min},                  {5, 61, 5min, 60min}, {1, 60, 1min, 60min},
  };
  for (const auto& c : cases) {
    const auto w = watchdog_from_minutes(c.warn, c.stop, nullptr, false);
    EXPECT_EQ(w.warn_after, c.warn_after) << c.warn;
    EXPECT_EQ(w.stop_after, c.stop_after) << c.warn;
  }
}

}  // namespace
}  // namespace zelvo::agents
