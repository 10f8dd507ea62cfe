// chat_send: one user message of a chat tab. The turn runs on a thread of its
// own and races the tab's stop signal; a stop ends the turn, waits until it
// has let go of the session, and then rolls the conversation back so that the
// message reads as unanswered and becomes a note for the next one.
#include <new>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app_state.h"
#include "base/folders.h"
#include "chats/registries.h"
#include "chats/session.h"
#include "commands/command.h"
#include "diag/log.h"
#include "background_reading.h"
#include "settings/settings.h"
#include "signature.h"
#include "template_folders.h"
#include "turn/turn.h"

namespace zelvo::app {

using commands::AppHandle;
using commands::Channel;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

constexpr std::string_view kTurnFault = "Yanıt hazırlanırken beklenmeyen bir hata oluştu. Lütfen tekrar deneyin.";
constexpr std::string_view kNoThread = "İşlem başlatılamadı: sistem yeni bir iş parçacığı açamadı.";
constexpr std::string_view kTurnOutOfMemory =
    "Yanıt hazırlanırken bellek yetmedi. Başka uygulamaları kapatıp tekrar deneyin.";

turn::TurnSettings turn_settings(const settings::Settings& settings) {
  turn::TurnSettings out;
  out.provider = {settings.provider, settings.model, settings.local_url, settings.effort};
  out.template_folders = effective_template_folders(settings);
  out.warn_minutes = settings.notifications.warn_minutes;
  out.stop_minutes = settings.notifications.stop_minutes;
  out.stop_on_problem = settings.notifications.stop_on_problem;
  return out;
}

Result<void> run_turn(const std::shared_ptr<AppHandle>& app, AppState& state, const turn::TurnRequest& request) {
  const settings::Settings settings = settings::load_settings();
  const turn::TurnServices services{
      .sessions = state.sessions,
      .interjections = state.interjections,
      .keep_waiting = state.keep_waiting,
      .http = *state.http,
      .reading = reading_context(app, state),
      .rules = {user_documents_dir(), settings.lawyers_here,
                [](const rules::Firm& firm) { return signature_text(firm); }},
  };
  return turn::run_chat_turn(services, turn_settings(settings), request);
}

// A turn counts as running from its dispatch on the main thread: a stop the
// user gives right after sending, before this call's thread runs, is kept
// for it.
std::shared_ptr<void> begin_turn(const Json& args, AppState& state) {
  const auto tab = args.is_object() ? args.find("tab") : args.end();
  if (!args.is_object() || tab == args.end() || !tab->is_string()) return nullptr;
  // The entry stays after the turn: chat_stop reaches every later turn of the tab through it.
  auto signal = chats::registry_value(state.stop_signals, tab->get_ref<const std::string&>(), chats::new_stop_signal);
  return std::make_shared<chats::RunningTurn>(std::move(signal));
}

// The turn's thread never lets an exception out (that would end the
// process): the turn ends with a sentence the user can read.
Result<void> guarded_turn(const std::shared_ptr<AppHandle>& app, AppState& state, const turn::TurnRequest& request) {
  try {
    return run_turn(app, state, request);
  } catch (const std::bad_alloc&) {
    diag::write_log_line("panic", "chat_send: bellek yetmedi");
    return fail(std::string(kTurnOutOfMemory));
  } catch (const std::exception& ex) {
    diag::write_log_line("panic", fmt::format("chat_send: {}", ex.what()));
    return fail(std::string(kTurnFault));
  } catch (...) {
    diag::write_log_line("panic", "chat_send: bilinmeyen hata");
    return fail(std::string(kTurnFault));
  }
}

Outcome chat_send(Context& ctx) {
  const std::string& text = ctx.args.text("text");
  const std::string& tab = ctx.args.text("tab");
  const Channel channel = ctx.args.channel("onEvent");

  std::shared_ptr<chats::RunningTurn> running = std::static_pointer_cast<chats::RunningTurn>(ctx.dispatched);
  if (!running) running = std::static_pointer_cast<chats::RunningTurn>(begin_turn(Json{{"tab", tab}}, ctx.state));
  // A send is what starts a tab's conversation: its session is made here,
  // even when the turn fails before it takes it, so that the save after the
  // turn finds it. The turn and the rollback after a stop use this very
  // session; a chat_close meanwhile removes it from the map and it goes with
  // this command.
  chats::SessionRef own_session = chats::session_ref_for_tab(ctx.state.sessions, tab);

  std::stop_source turn_stop;
  std::stop_source turn_done;
  turn::TurnTrace trace;
  turn::TurnRequest request{
      .text = text,
      .tab = tab,
      .intent = text + "\n" + ctx.args.opt_text("hint").value_or(std::string()),
      .on_event = [channel](const Json& message) -> Result<void> {
        channel.send(message);
        return {};
      },
      .stop = turn_stop.get_token(),
      .trace = &trace,
      .session = own_session,
  };
  Result<void> result;
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = guarded_turn(ctx.app_ref, ctx.state, request);
      turn_done.request_stop();
    });
  } catch (const std::system_error&) {
    return fail(std::string(kNoThread));
  }
  const bool stopped = running->wait(turn_done.get_token()) == chats::StopSignal::Wake::stopped;
  if (stopped) turn_stop.request_stop();
  worker.join();

  if (stopped) {
    // The turn has let go of the session and changes nothing more.
    auto session = chats::lock_session(std::exchange(own_session, nullptr));
    turn::roll_back_stopped_turn(*session, trace, text);
    session.release();
    result = fail(std::string(turn::msg::kStopped));
  }

  // Texts typed during the turn that it did not take are dropped.
  if (auto queue = chats::find_registry_value(ctx.state.interjections, tab)) queue->lock()->clear();

  if (!result) return fail(result.error());
  return ok_null();
}

}  // namespace

ZELVO_COMMAND("chat_send", chat_send);
ZELVO_DISPATCH_HOOK("chat_send", begin_turn);

}  // namespace zelvo::app
