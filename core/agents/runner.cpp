#include "agents/runner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "agents/environment.h"
#include "agents/events.h"
#include "base/json.h"
#include "base/text.h"
#include "chat/problems.h"
#include "diag/log.h"

namespace zelvo::agents {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMaxEventNames = 20;
constexpr std::size_t kMaxDiagnosticLines = 12;
constexpr std::size_t kDiagnosticChars = 300;
constexpr std::size_t kTailLines = 5;
// Standard-output lines waiting for the runner; above this the reader waits.
constexpr std::size_t kMaxQueuedBytes = 16u << 20;
// One standard-output line is kept up to this many bytes; the rest of it,
// up to its line feed, is read and dropped.
constexpr std::size_t kMaxOutputLineBytes = 8u << 20;
constexpr auto kNeverStop = std::chrono::seconds(31'536'000);

std::string login_hint(const AgentInfo& agent) {
  return fmt::format("Aracın komut satırında oturum açık olduğundan emin olun (ör. terminalde bir kez `{}` "
                     "çalıştırıp giriş yapın).",
                     agent.login_command);
}

// A line read from a stream: the bytes before the line feed, without a carriage return at their end.
std::string strip_cr(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::optional<std::size_t> start;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = decode_utf8(text, i);
    if (i == at) ++i;  // never stall on a broken byte
    if (is_white_space(c)) {
      if (start) out.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  if (start) out.push_back(text.substr(*start));
  return out;
}

bool blank(std::string_view text) { return trim(text).empty(); }

// The whole lines among the last kept_error_output_bytes bytes of a text made of lines.
std::string last_lines(const std::string& text) {
  if (text.size() <= kept_error_output_bytes) return text;
  std::size_t cut = text.size() - kept_error_output_bytes;
  if (text[cut - 1] != '\n') {
    const auto nl = text.find('\n', cut);
    if (nl != std::string::npos && nl + 1 < text.size()) return text.substr(nl + 1);
    // One line longer than the limit: its end, from a character boundary.
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  }
  return text.substr(cut);
}

// What the reader threads hand the runner, in arrival order.
struct Item {
  enum class Kind { out_line, out_unreadable, err_problem };
  Kind kind;
  std::string text;
};

struct Shared {
  std::mutex m;
  std::condition_variable_any cv;
  std::deque<Item> items;
  std::size_t queued_bytes = 0;
  bool child_exited = false;
  bool keep_waiting = false;
  bool io_done = false;
  ExitStatus status;
  ErrorOutputCollector errors;  // the reader's until io_done
  bool err_problem_queued = false;
  bool out_unreadable = false;
  bool out_skipping = false;  // inside a line that passed its bound
  std::string out_pending;

  void push(Item item) {
    {
      std::lock_guard l(m);
      queued_bytes += item.text.size();
      items.push_back(std::move(item));
    }
    cv.notify_all();
  }
};

// The threads of one run, stopped and joined before the process goes.
class RunThreads {
 public:
  RunThreads(Process& process, Shared& shared, const AgentRun& run) : shared_(shared) {
    // The agent's pipes are read for a grace period after it exits; then
    // what it left behind, which keeps them open, goes with its group.
    after_exit_.grace = run.exit_grace;
    after_exit_.kill_group = true;
    after_exit_.on_exit = [this] {
      {
        std::lock_guard l(shared_.m);
        shared_.child_exited = true;
      }
      shared_.cv.notify_all();
    };
    io_ = std::jthread([this, &process](std::stop_token stop) { read_streams(process, stop); });
    if (run.watchdog.keep_waiting_signal) {
      keep_ = std::jthread([this, signal = run.watchdog.keep_waiting_signal](std::stop_token stop) {
        while (signal->wait(stop) == Notifier::Wake::notified) {
          {
            std::lock_guard l(shared_.m);
            shared_.keep_waiting = true;
          }
          shared_.cv.notify_all();
        }
      });
    }
  }
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  ~RunThreads() {
    stop_reading();
    if (keep_.joinable()) {
      keep_.request_stop();
      keep_.join();
    }
    if (io_.joinable()) io_.join();
  }

  // Kills the agent's group; the reader then ends at once.
  void stop_reading() { io_.request_stop(); }

 private:
  void read_streams(Process& process, std::stop_token stop) {
    auto on_out = [&](std::string_view chunk) {
      if (shared_.out_unreadable) return;
      if (shared_.out_skipping) {
        // The rest of a line that passed the bound goes, up to its end.
        const auto nl = chunk.find('\n');
        if (nl == std::string_view::npos) return;
        shared_.out_skipping = false;
        chunk.remove_prefix(nl + 1);
      }
      shared_.out_pending.append(chunk);
      std::size_t from = 0;
      for (;;) {
        const auto nl = shared_.out_pending.find('\n', from);
        if (nl == std::string::npos) break;
        if (!take_out_line(strip_cr(shared_.out_pending.substr(from, nl - from)))) return;
        from = nl + 1;
      }
      shared_.out_pending.erase(0, from);
      if (shared_.out_pending.size() > kMaxOutputLineBytes) {
        std::string line = std::exchange(shared_.out_pending, {});
        std::size_t cut = kMaxOutputLineBytes;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
        shared_.out_skipping = true;
        if (!take_out_line(std::move(line))) return;
      }
      std::unique_lock l(shared_.m);
      shared_.cv.wait(l, stop, [&] { return shared_.queued_bytes <= kMaxQueuedBytes; });
    };
    auto on_err = [&](std::string_view chunk) { check_errors(shared_.errors.feed(chunk)); };
    const ExitStatus status = process.run(on_out, on_err, stop, std::nullopt, {}, &after_exit_);
    if (!shared_.out_unreadable && !shared_.out_skipping && !shared_.out_pending.empty())
      take_out_line(strip_cr(std::move(shared_.out_pending)));
    check_errors(shared_.errors.finish());
    {
      std::lock_guard l(shared_.m);
      shared_.status = status;
      shared_.io_done = true;
    }
    shared_.cv.notify_all();
  }

  bool take_out_line(std::string line) {
    if (!is_valid_utf8(line)) {
      shared_.out_unreadable = true;
      shared_.out_pending.clear();
      shared_.push({Item::Kind::out_unreadable, {}});
      return false;
    }
    shared_.push({Item::Kind::out_line, std::move(line)});
    return true;
  }

  // Only the first classified line of the error output can still send a
  // problem: the runner hears of that one alone.
  void check_errors(std::vector<std::string> lines) {
    for (auto& line : lines) {
      if (shared_.err_problem_queued) return;
      if (!chat::classify_provider_error(line)) continue;
      shared_.err_problem_queued = true;
      shared_.push({Item::Kind::err_problem, std::move(line)});
    }
  }

  Shared& shared_;
  AfterExit after_exit_;
  std::jthread io_;
  std::jthread keep_;
};

// The state of one run as the runner's thread keeps it.
struct RunState {
  RunState(const AgentRun& r, const AgentInfo& a) : run(r), agent(a) {}
  const AgentRun& run;
  const AgentInfo& agent;
  std::string text_so_far;
  std::optional<std::int64_t> current_step;
  bool answered = false;
  bool problem_reported = false;
  std::optional<std::string> session_id;
  std::optional<std::string> last_error;
  std::optional<std::string> model;  // the last one told
  std::vector<std::string> event_names;
  std::deque<std::string> diagnostic_lines;

  void send(chat::ChatEvent event) const {
    if (run.sink) run.sink(std::move(event));
  }

  // The reason to stop the run, when the line gives one.
  std::optional<std::string> handle_line(const std::string& line) {
    const std::string_view lead = [&] {
      std::string_view v = line;
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r' || v.front() == '\n' ||
                            v.front() == '\f' || v.front() == '\v'))
        v.remove_prefix(1);
      return v;
    }();
    if (!lead.empty() && lead.front() == '{') {
      if (auto json = parse_json(line)) {
        std::string name = "?";
        if (json->is_object()) {
          if (auto e = json->find("event"); e != json->end() && e->is_string()) name = e->get<std::string>();
          else if (auto t = json->find("type"); t != json->end() && t->is_string()) name = t->get<std::string>();
        }
        if (event_names.size() < kMaxEventNames &&
            std::find(event_names.begin(), event_names.end(), name) == event_names.end())
          event_names.push_back(std::move(name));
      }
    } else {
      const std::string_view trimmed = trim(line);
      if (!trimmed.empty()) {
        if (diagnostic_lines.size() == kMaxDiagnosticLines) diagnostic_lines.pop_front();
        diagnostic_lines.emplace_back(cut_chars(trimmed, kDiagnosticChars));
      }
      if (auto stop = report_problem(line, run.watchdog.stop_on_problem, problem_reported, run.sink)) return stop;
    }
    apply(parse_agent_event(run.kind, line));
    return std::nullopt;
  }

  void apply(AgentEvent event) {
    if (event.step_index && event.step_index != current_step) {
      text_so_far.clear();
      current_step = event.step_index;
    }
    if (event.session_id) session_id = std::move(event.session_id);
    // An agent may name its model at the start and again at the end.
    if (event.model && event.model != model) {
      model = event.model;
      send(chat::ModelEvent{std::move(*event.model)});
    }
    if (event.text) {
      if (!event.text_is_delta && !blank(text_so_far) && words(text_so_far) == words(*event.text)) {
        text_so_far.clear();
        return;
      }
      text_so_far += *event.text;
      answered = true;
      send(chat::TextEvent{std::move(*event.text)});
    }
    if (event.tool_name) {
      text_so_far.clear();
      send(chat::ToolCallEvent{std::move(*event.tool_name), std::move(event.tool_input), std::nullopt});
    }
    if (event.tool_output) send(chat::ToolResultEvent{"araç", false, std::nullopt, std::move(*event.tool_output)});
    if (event.failed_tool) send(chat::ToolResultEvent{std::move(*event.failed_tool), true, std::nullopt, {}});
    for (auto& what : event.denials) send(chat::DeniedEvent{std::move(what)});
    if (event.result_text) {
      if (!answered && !event.result_text->empty() && !event.error) {
        answered = true;
        send(chat::TextEvent{std::move(*event.result_text)});
      }
    }
    if (event.error) last_error = std::move(event.error);
  }

  std::string detail(const std::string& error_output) const {
    std::vector<std::string> parts;
    std::string tail = output_tail(error_output);
    if (!blank(tail)) parts.push_back(std::move(tail));
    std::string diagnostics;
    for (const auto& l : diagnostic_lines) {
      if (!diagnostics.empty()) diagnostics += '\n';
      diagnostics += without_terminal_codes(l);
    }
    if (!blank(diagnostics)) parts.push_back(std::move(diagnostics));
    return fmt::format("{}", fmt::join(parts, "\n"));
  }
};

std::uint64_t whole_seconds(SteadyClock::duration d) {
  return static_cast<std::uint64_t>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}

}  // namespace

WatchdogSettings watchdog_from_minutes(std::uint64_t warn_minutes, std::optional<std::uint64_t> stop_minutes,
                                       std::shared_ptr<Notifier> keep_waiting, bool stop_on_problem) {
  WatchdogSettings w;
  const std::uint64_t warn = warn_minutes == 0 ? 1 : std::min<std::uint64_t>(warn_minutes, 10);
  w.warn_after = std::chrono::minutes(warn);
  if (stop_minutes) w.stop_after = std::chrono::minutes(std::clamp<std::uint64_t>(*stop_minutes, 5, 60));
  w.keep_waiting_signal = std::move(keep_waiting);
  w.stop_on_problem = stop_on_problem;
  return w;
}

void feed_agent_stdin(Process& process, const std::string& payload) { process.feed_stdin(payload); }

std::optional<std::string> ErrorOutputCollector::take_line(std::string line) {
  if (!is_valid_utf8(line)) {
    ended_ = true;
    pending_.clear();
    return std::nullopt;
  }
  kept_ += line;
  kept_ += '\n';
  if (kept_.size() > 2 * kept_error_output_bytes) kept_ = last_lines(kept_);
  return line;
}

std::vector<std::string> ErrorOutputCollector::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  if (ended_) return lines;
  pending_.append(chunk);
  std::size_t from = 0;
  for (;;) {
    const auto nl = pending_.find('\n', from);
    if (nl == std::string::npos) break;
    auto line = take_line(strip_cr(pending_.substr(from, nl - from)));
    if (!line) return lines;
    lines.push_back(std::move(*line));
    from = nl + 1;
  }
  pending_.erase(0, from);
  // One endless line is kept by its end only, like the whole output.
  if (pending_.size() > kept_error_output_bytes) {
    std::size_t cut = pending_.size() - kept_error_output_bytes;
    while (cut < pending_.size() && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80) ++cut;
    pending_.erase(0, cut);
  }
  return lines;
}

std::vector<std::string> ErrorOutputCollector::finish() {
  std::vector<std::string> lines;
  if (ended_ || pending_.empty()) return lines;
  if (auto line = take_line(strip_cr(std::exchange(pending_, {})))) lines.push_back(std::move(*line));
  return lines;
}

std::string ErrorOutputCollector::text() const { return last_lines(kept_); }

std::optional<std::string> report_problem(std::string_view line, bool stop_on_problem, bool& problem_reported,
                                          const chat::ChatEventSink& sink) {
  auto problem = chat::classify_provider_error(line);
  if (!problem || problem_reported) return std::nullopt;
  problem_reported = true;
  if (sink) sink(chat::ProblemEvent{problem->kind, problem->message});
  if (stop_on_problem && problem->kind != chat::ProblemKind::busy) return problem->message;
  return std::nullopt;
}

std::string without_terminal_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\x1b') {
      out += text[i++];
      continue;
    }
    ++i;
    if (i < text.size() && text[i] == '[') {
      // A control sequence: parameters and intermediates, then one final byte.
      ++i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x3F) ++i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x2F) ++i;
      if (i < text.size()) ++i;
    } else if (i < text.size() && text[i] == ']') {
      // An operating-system command (a window title, a link): up to BEL or ESC \.
      ++i;
      while (i < text.size() && text[i] != '\a' && !(text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\'))
        ++i;
      if (i < text.size()) i += text[i] == '\a' ? 1 : 2;
    } else if (i < text.size()) {
      ++i;  // a two-byte escape
    }
  }
  return out;
}

std::string output_tail(std::string_view raw) {
  const std::string text = without_terminal_codes(raw);
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto nl = text.find('\n', from);
    const std::string_view line =
        trim(std::string_view(text).substr(from, nl == std::string::npos ? std::string_view::npos : nl - from));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  auto is_tag = [](std::string_view line) {
    if (line.empty() || line.front() != '[') return false;
    const auto close = line.find("] ");
    if (close == std::string_view::npos) return false;
    return line.substr(1, close - 1).find(' ') == std::string_view::npos;
  };
  // What the agent's runtime says about itself: warnings (an option it
  // deprecates, the terminal's colours) and Node.js's own notes.
  auto is_warning = [](std::string_view line) {
    return line.starts_with("Warning:") || line.starts_with("warning:") || line.starts_with("(node:") ||
           line.starts_with("(Use `node --trace-");
  };
  std::vector<std::string_view> plain;
  for (auto l : lines)
    if (!is_tag(l) && !is_warning(l)) plain.push_back(l);
  const auto& chosen = plain.empty() ? lines : plain;
  const std::size_t first = chosen.size() > kTailLines ? chosen.size() - kTailLines : 0;
  std::string out;
  for (std::size_t i = first; i < chosen.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += chosen[i];
  }
  return out;
}

Result<std::optional<std::string>> run_cli_agent(const AgentRun& run) {
  const AgentInfo& agent = agent_info(run.kind);

  ProcessOptions command;
  command.argv.push_back(run.program.path.string());
  command.argv.insert(command.argv.end(), run.program.leading_args.begin(), run.program.leading_args.end());
  command.argv.insert(command.argv.end(), run.args.begin(), run.args.end());
  command.cwd = run.working_dir;
  command.env_overrides["PATH"] = run.path_value;
  // Built from a character: g++ 12 at -O2 wrongly sees an overlap in a copy of the literal.
  command.env_overrides["OPENCODE_ENABLE_EXA"] = std::string(1, '1');
  // Gemini CLI refuses to start in a folder the user has not trusted. Our own
  // working folder is trusted for it; any other folder stays the agent's call.
  if (run.kind == AgentKind::gemini_cli && is_agent_workspace(run.working_dir))
    command.env_overrides["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
  command.pipe_stdin = run.stdin_payload.has_value();
  command.pipe_stdout = true;
  command.pipe_stderr = true;

  auto process = Process::spawn(command);
  if (!process) return fail(fmt::format("{} başlatılamadı: {}", agent.display_name, process.error()));
  if (run.stdin_payload) feed_agent_stdin(*process, *run.stdin_payload);

  Shared shared;
  RunState state(run, agent);
  const auto start = SteadyClock::now();
  auto last_activity = start;
  bool warned = false;
  bool exiting = false;  // the agent has exited: its pipes are drained for a while

  {
    RunThreads threads(*process, shared, run);
    std::unique_lock lock(shared.m);
    for (;;) {
      // Once the agent has exited the reader ends on its own, within the grace.
      std::optional<SteadyClock::time_point> deadline;
      if (!exiting) {
        const auto limit = !warned ? run.watchdog.warn_after
                                   : run.watchdog.stop_after.value_or(std::chrono::milliseconds(kNeverStop));
        deadline = last_activity + limit;
      }
      const auto ready = [&] {
        return !shared.items.empty() || shared.keep_waiting || shared.io_done || (!exiting && shared.child_exited);
      };
      if (deadline) shared.cv.wait_until(lock, run.stop, *deadline, ready);
      else shared.cv.wait(lock, run.stop, ready);
      if (run.stop.stop_requested()) return fail(std::string(run_abandoned));
      if (!shared.items.empty()) {
        Item item = std::move(shared.items.front());
        shared.items.pop_front();
        shared.queued_bytes -= item.text.size();
        lock.unlock();
        shared.cv.notify_all();  // room for the reader
        std::optional<std::string> stop;
        switch (item.kind) {
          case Item::Kind::out_line:
            if (!exiting) {
              last_activity = SteadyClock::now();
              warned = false;
            }
            stop = state.handle_line(item.text);
            break;
          case Item::Kind::out_unreadable:
            stop = fmt::format("{} çıktısı okunamadı: satır geçerli UTF-8 değil.", agent.display_name);
            break;
          case Item::Kind::err_problem: {
            auto reason = report_problem(item.text, run.watchdog.stop_on_problem, state.problem_reported, run.sink);
            if (!exiting) stop = std::move(reason);
            break;
          }
        }
        if (stop) return fail(std::move(*stop));
        lock.lock();
        continue;
      }
      if (shared.keep_waiting) {
        shared.keep_waiting = false;
        if (!exiting) {
          last_activity = SteadyClock::now();
          warned = false;
        }
        continue;
      }
      if (shared.io_done) break;
      if (!exiting && shared.child_exited) {
        exiting = true;
        continue;
      }
      const auto now = SteadyClock::now();
      if (!deadline || now < *deadline) continue;
      if (!warned) {
        warned = true;
        lock.unlock();
        state.send(chat::StalledEvent{whole_seconds(now - last_activity)});
        lock.lock();
        continue;
      }
      const auto minutes = std::max<long long>(
          1, std::chrono::duration_cast<std::chrono::minutes>(now - last_activity).count());
      return fail(fmt::format("Yapay zekâ {} dakikadır yanıt vermediği için durduruldu. Kotanızı ve internet "
                              "bağlantınızı kontrol edip tekrar deneyin.",
                              minutes));
    }
  }

  // The reader has ended and reaped the agent; the threads are gone.
  const ExitStatus status = shared.status;
  const std::string error_output = shared.errors.text();
  const std::string detail = state.detail(error_output);
  const bool clean = status.success();

  std::string suffix;
  if (!(state.answered && clean)) suffix = "\n" + (detail.empty() ? std::string("(araç hiçbir şey yazmadı)") : detail);
  diag::write_log_line(
      "agent", fmt::format("{} bitti: çıkış {}, {} sn, cevap {}, olaylar [{}]{}", agent.display_name,
                           status.signal != 0 ? std::string("sinyal") : std::to_string(status.code),
                           whole_seconds(SteadyClock::now() - start), state.answered ? "var" : "yok",
                           fmt::join(state.event_names, ", "), suffix));

  if (state.last_error) {
    if (auto problem = chat::classify_provider_error(*state.last_error)) return fail(problem->message);
    return fail(fmt::format("{}: {}", agent.display_name, *state.last_error));
  }
  if (!clean && !state.answered) {
    if (auto problem = chat::classify_provider_error(error_output)) return fail(problem->message);
    const std::string tail = output_tail(error_output);
    return fail(fmt::format("{} hata verdi{}. {}", agent.display_name, tail.empty() ? std::string() : ":\n" + tail,
                            login_hint(agent)));
  }
  if (!state.answered && !detail.empty()) {
    if (auto problem = chat::classify_provider_error(detail)) return fail(problem->message);
    return fail(fmt::format("{} cevap vermeden kapandı:\n{}\n{}", agent.display_name, detail, login_hint(agent)));
  }
  if (!state.answered) return fail(fmt::format("{} cevap vermeden kapandı. {}", agent.display_name, login_hint(agent)));
  return state.session_id;
}

}  // namespace zelvo::agents
