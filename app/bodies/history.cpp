// The chat history: saving a tab's conversation, listing, opening, renaming
// and deleting saved chats, and rewinding a tab's conversation before one of
// its turns.
//
// chat_open may be a tab's first command and makes the tab's session; chat_save
// and chat_rewind make one too, except for a tab chat_close has ended, so that
// one arriving after the close brings back no session. All three hold the tab's session from the moment
// they get it until they answer, so they wait for a running turn of the tab
// and a turn started meanwhile waits for them. The chat files' own
// read-modify-write is serialised inside the chats module.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "chats/attachments.h"
#include "chats/head_index.h"
#include "chats/opened.h"
#include "chats/rewind.h"
#include "chats/saved.h"
#include "chats/session.h"
#include "commands/command.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::JsonText;
using commands::ok_null;
using commands::Outcome;

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kTabGone = "Bu sekme kapatıldı.";

std::vector<Json> json_entries(const Json& list) {
  std::vector<Json> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(e);
  return out;
}

Outcome chat_save(Context& ctx) {
  const Json& messages = ctx.args.json("messages");
  if (messages.empty()) return fail(std::string(chats::msg::kEmptyChat));
  auto folder = chats::chats_folder();
  if (!folder) return fail(folder.error());
  const settings::Settings settings = settings::load_settings();

  // A save arriving after chat_close gets no session; making one would leave
  // it behind and write the chat a second time, under a new id.
  auto session = open_tab_session(ctx.state, ctx.args.text("tab"));
  if (!session) return fail(std::string(kTabGone));
  const std::uint64_t now = chats::now_millis();
  chats::SavedChat draft;
  draft.provider = std::string(settings::provider_id(settings.provider));
  draft.model = settings.model;
  draft.messages = json_entries(messages);
  draft.history = session->history;
  if (session->agent_session) draft.agent_session = session->agent_session->id;
  draft.turn_starts = session->turn_starts;
  draft.folders = chats::folder_texts(*session);

  auto id = chats::save_chat(*folder, session->saved_id, std::move(draft), now);
  if (!id) return fail(id.error());
  session->saved_id = *id;
  session.release();
  return Answer{Json(*id)};
}

// The chat log goes back to the page as the text it is stored as: read as a
// stream and never built, a long chat costs about its file once over.
Outcome chat_open(Context& ctx) {
  auto folder = chats::chats_folder();
  if (!folder) return fail(folder.error());
  auto chat = chats::open_saved_chat(*folder, ctx.args.text("id"));
  if (!chat) return fail(chat.error());
  std::optional<chat::Provider> provider;
  if (auto p = settings::provider_from_json(chat->provider)) provider = *p;

  std::vector<fs::path> folders;
  folders.reserve(chat->folders.size());
  for (const auto& f : chat->folders) folders.emplace_back(f);

  auto session = chat_session_for_tab(ctx.state, ctx.args.text("tab"));
  session->history = std::move(chat->history);
  session->turn_starts = std::move(chat->turn_starts);
  session->pending_context.reset();
  session->history_provider = provider;
  if (provider && chat->agent_session) {
    session->agent_session = chats::AgentSession{*provider, *chat->agent_session};
  } else {
    session->agent_session.reset();
  }
  session->saved_id = chat->id;
  chats::attach_paths(*session, folders);
  session->sent_listing.reset();
  session.release();

  // {id, title, provider, messages}
  JsonText reply;
  reply.pieces.reserve(chat->messages_json.size() + 2);
  reply.pieces.push_back(fmt::format(R"({{"id":{},"title":{},"provider":{},"messages":)", dump_json(Json(chat->id)),
                                     dump_json(Json(chat->title)), dump_json(Json(chat->provider))));
  for (auto& piece : chat->messages_json) reply.pieces.push_back(std::move(piece));
  reply.pieces.emplace_back("}");
  return Answer{std::move(reply)};
}

Outcome chat_list(Context&) {
  auto folder = chats::chats_folder();
  if (!folder) return fail(folder.error());
  try {
    Json list = Json::array();
    for (const auto& head : chats::chat_list_indexed(*folder)) list.push_back(chats::head_json(head));
    return Answer{std::move(list)};
  } catch (const std::exception& ex) {
    return fail(fmt::format(fmt::runtime(chats::msg::kListFailed), ex.what()));
  }
}

// Removes the file first, then forgets the chat in every open tab that holds
// it, one session at a time and with no map lock held while a session is
// awaited, so a long turn in one tab freezes no other tab.
Outcome chat_delete(Context& ctx) {
  auto folder = chats::chats_folder();
  if (!folder) return fail(folder.error());
  const std::string& id = ctx.args.text("id");
  if (auto removed = chats::remove_saved_chat(*folder, id); !removed) return fail(removed.error());
  chats::visit_all_sessions(ctx.state.sessions, [&](chats::ChatSession& session) {
    if (session.saved_id != id) return;
    session.saved_id.reset();
    session.history.clear();
    session.turn_starts.clear();
    session.agent_session.reset();
  });
  return ok_null();
}

Outcome chat_rename(Context& ctx) {
  auto folder = chats::chats_folder();
  if (!folder) return fail(folder.error());
  if (auto renamed = chats::rename_saved_chat(*folder, ctx.args.text("id"), ctx.args.text("title")); !renamed) {
    return fail(renamed.error());
  }
  return ok_null();
}

Outcome chat_rewind(Context& ctx) {
  const std::string& tab = ctx.args.text("tab");
  const std::uint64_t turn = ctx.args.number("turn");
  const std::uint64_t turns = ctx.args.number("turns");
  const Json& before = ctx.args.json("before");
  // A closed tab has no conversation to go back in; any other tab without a
  // session (after signing in or out) gets a fresh one and is rebuilt from
  // `before`.
  auto session = open_tab_session(ctx.state, tab);
  if (!session) return ok_null();
  chats::rewind_session(*session, turn, turns, before);
  session.release();
  return ok_null();
}

}  // namespace

ZELVO_COMMAND("chat_save", chat_save);
ZELVO_COMMAND("chat_open", chat_open);
ZELVO_COMMAND("chat_list", chat_list);
ZELVO_COMMAND("chat_delete", chat_delete);
ZELVO_COMMAND("chat_rename", chat_rename);
ZELVO_COMMAND("chat_rewind", chat_rewind);

}  // namespace zelvo::app
