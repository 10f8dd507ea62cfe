// The chat attachments: attaching a store folder, dropped items, picked files
// or a folder, or a portal case's folder to a tab; detaching; listing; and
// the file probe of dropped items. Every check, dialog and file operation
// happens before the tab's session is taken, so a turn running in the tab
// delays only the adding.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "chats/attachments.h"
#include "chats/session.h"
#include "commands/command.h"
#include "documents/library.h"
#include "documents/store.h"
#include "pickers.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kOutsideStore = "Bu klasör Vadri Zelvo evrak klasörünün içinde değil.";
inline constexpr std::string_view kNothingDropped = "Bırakılan dosya ya da klasör bulunamadı.";
inline constexpr std::string_view kFilesTitle = "Sohbete bağlanacak evraklar (birden çok seçebilirsiniz)";
inline constexpr std::string_view kFolderTitle = "Sohbete bağlanacak evrak klasörü";

Json folder_list_json(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& t : texts) list.push_back(t);
  return list;
}

// Changes the tab's list and answers it as it stands after the change. The
// texts are taken under the same hold of the session, so that a turn starting
// in between cannot hold the reply back.
template <class Change>
Outcome change_and_list(Context& ctx, Change change) {
  std::vector<std::string> texts;
  {
    auto session = chat_session_for_tab(ctx.state, ctx.args.text("tab"));
    change(*session);
    texts = chats::folder_texts(*session);
  }
  return Answer{folder_list_json(texts)};
}

Outcome attach_and_list(Context& ctx, const std::vector<fs::path>& paths) {
  return change_and_list(ctx, [&](chats::ChatSession& session) { chats::attach_paths(session, paths); });
}

Result<fs::path> store_root() { return documents::downloads_folder(settings::load_settings().download_dir); }

// A folder of the document store (the store's root included), reached through links or not.
Outcome chat_attach_path(Context& ctx) {
  const fs::path path(ctx.args.text("path"));
  // A relative path would be read against whatever the working folder is.
  if (!path.is_absolute() || !chats::is_existing_folder(path)) return fail(std::string(kOutsideStore));
  auto root = store_root();
  if (!root) return fail(root.error());
  const fs::path roots[] = {*root};
  if (!documents::path_is_within(path, roots)) return fail(std::string(kOutsideStore));
  return attach_and_list(ctx, {path});
}

// Items dropped onto the chat: any existing absolute file or folder.
Outcome chat_attach_paths(Context& ctx) {
  auto kept = chats::usable_dropped_paths(ctx.args.text_list("paths"));
  if (kept.empty()) return fail(std::string(kNothingDropped));
  return attach_and_list(ctx, kept);
}

// Several files (`files` true) or one folder picked in the native dialog,
// which opens in the document store.
Outcome chat_attach_folder(Context& ctx) {
  std::vector<fs::path> chosen;
  if (ctx.args.opt_boolean("files").value_or(false)) {
    DialogRequest request = set_dialog_title(DialogRequest{}, kFilesTitle);
    auto start = picker_start_folder();
    if (!start) return fail(start.error());
    request.start = *start;
    for (auto& file : ctx.app.dialogs().pick_files(request.title, request.start)) {
      // Only local paths are answers.
      if (!file.empty() && file.is_absolute()) chosen.push_back(std::move(file));
    }
  } else {
    auto folder = pick_folder(ctx.app, kFolderTitle);
    if (!folder) return fail(folder.error());
    if (*folder) chosen.push_back(std::move(**folder));
  }
  return attach_and_list(ctx, chosen);
}

// A portal case sent to the chat: its case folder is made (with its summary
// when the label carries one) and attached.
Outcome chat_attach_case(Context& ctx) {
  auto label = documents::parse_document_label(ctx.args.json("label"));
  if (!label) return fail(label.error());
  auto root = store_root();
  if (!root) return fail(root.error());
  const fs::path folder = documents::case_folder_path(*root, ctx.args.text("source"), *label);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (auto made = documents::folder_create_error(ec); !made) return fail(made.error());
  if (auto summary = documents::write_case_summary(folder, label->info); !summary) return fail(summary.error());
  return attach_and_list(ctx, {folder});
}

Outcome chat_detach_folder(Context& ctx) {
  return change_and_list(ctx, [&](chats::ChatSession& session) { chats::detach_path(session, ctx.args.text("path")); });
}

Outcome chat_folders(Context& ctx) {
  return Answer{folder_list_json(chats::session_folder_list(ctx.state.sessions, ctx.args.text("tab")))};
}

// true for a regular file, false for anything else, null when it cannot be examined.
Outcome are_files(Context& ctx) {
  Json out = Json::array();
  for (const auto& path : ctx.args.text_list("paths")) {
    const auto probe = chats::is_file_probe(fs::path(path));
    out.push_back(probe ? Json(*probe) : Json(nullptr));
  }
  return Answer{std::move(out)};
}

}  // namespace

ZELVO_COMMAND("chat_attach_path", chat_attach_path);
ZELVO_COMMAND("chat_attach_paths", chat_attach_paths);
ZELVO_COMMAND("chat_attach_folder", chat_attach_folder);
ZELVO_COMMAND("chat_attach_case", chat_attach_case);
ZELVO_COMMAND("chat_detach_folder", chat_detach_folder);
ZELVO_COMMAND("chat_folders", chat_folders);
ZELVO_COMMAND("are_files", are_files);

}  // namespace zelvo::app
