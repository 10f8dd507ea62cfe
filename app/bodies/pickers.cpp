// The folder pickers and the confirmation: pick_folder as the template and
// attachment commands use it, choose_download_dir, choose_output_dir and ask.
// Each runs as a task: the dialog is shown by the main loop while the task's
// own thread waits for the answer.
#include "pickers.h"

#include "documents/store.h"

#include <fmt/format.h>

#include "base/folders.h"
#include "base/json.h"
#include "base/text.h"
#include "commands/command.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::AppHandle;
using commands::Context;
using commands::ok_null;
using commands::Outcome;
using commands::Question;

namespace fs = std::filesystem;

DialogRequest set_dialog_title(DialogRequest request, std::string_view title) {
  request.title = std::string(title);
  return request;
}

// The document store's root, as the pickers need it.
// Every picker opens in the document store's root.
Result<fs::path> picker_start_folder() { return documents::downloads_folder(settings::load_settings().download_dir); }

Result<std::optional<fs::path>> pick_folder(AppHandle& app, std::string_view title) {
  DialogRequest request = set_dialog_title(DialogRequest{}, title);
  auto start = picker_start_folder();
  if (!start) return fail(start.error());
  request.start = *start;
  auto chosen = app.dialogs().pick_folder(request.title, request.start);
  // Only a local folder path is an answer.
  if (!chosen || chosen->empty() || !chosen->is_absolute()) return std::optional<fs::path>{};
  return chosen;
}

namespace {

enum class FolderKey { download_dir, output_dir };

Outcome choose_folder(Context& ctx, std::string_view title, FolderKey key) {
  auto chosen = pick_folder(ctx.app, title);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return ok_null();
  const std::string path = path_text(**chosen);
  auto saved = settings::update_settings([&](settings::Settings& s) {
    (key == FolderKey::download_dir ? s.download_dir : s.output_dir) = path;
  });
  if (!saved) return fail(saved.error());
  return Answer{Json(path)};
}

Outcome choose_download_dir(Context& ctx) {
  return choose_folder(ctx, "Evrakların indirileceği klasör", FolderKey::download_dir);
}

Outcome choose_output_dir(Context& ctx) {
  return choose_folder(ctx, "Hazırlanan evrakların kaydedileceği klasör", FolderKey::output_dir);
}

Outcome ask(Context& ctx) {
  const Question question{
      .title = "Vadri Zelvo",
      .message = ctx.args.text("message"),
      .confirm = "Onayla",
      .cancel = "Vazgeç",
      .warning = true,
  };
  return Answer{Json(ctx.app.dialogs().ask(question))};
}

}  // namespace

ZELVO_COMMAND("choose_download_dir", choose_download_dir);
ZELVO_COMMAND("choose_output_dir", choose_output_dir);
ZELVO_COMMAND("ask", ask);

}  // namespace zelvo::app
