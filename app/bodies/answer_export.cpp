// answer_export: one AI answer saved as a PDF (or a PDF opened for printing),
// a text file, a Word document or an Excel workbook in the tab's output folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "answer/export.h"
#include "base/json.h"
#include "commands/command.h"
#include "documents/store.h"
#include "petition/names.h"
#include "petition/output_dir.h"
#include "petition_files/generate.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

namespace fs = std::filesystem;

Outcome answer_export(Context& ctx) {
  const std::string& answer = ctx.args.text("answer");
  const std::string& format = ctx.args.text("format");
  const settings::Settings settings = settings::load_settings();
  const std::vector<fs::path> attached = attached_paths(ctx.state, ctx.args.text("tab"));
  auto default_folder = petition::default_output_dir(
      settings.output_dir, [&] { return documents::downloads_folder(settings.download_dir); });
  if (!default_folder) return fail(std::move(default_folder.error()));
  const fs::path folder = petition::output_dir_for_tab(settings.save_next_to_source, attached, *default_folder);

  const petition::Petition document = answer::answer_document(answer);
  auto content = answer::export_content(answer, document, format);
  if (!content) return fail(std::move(content.error()));

  if (auto made = petition_files::create_output_folder(folder); !made) return fail(std::move(made.error()));
  const std::string stem =
      petition::file_stem(document.title, ctx.args.text("date"), petition::sanitize_prefix(settings.petition_prefix));
  auto path = petition::write_unique_file(folder, stem, content->extension, content->bytes);
  if (!path) return fail(fmt::format(fmt::runtime(petition_files::kFileNotWritten), path.error()));

  if (format == "print") {
    // The file stays saved: the sentence says where, since the page learns
    // the path only from a success.
    if (auto opened = ctx.app.opener().open_path(*path); !opened) {
      std::string_view reason = opened.error();
      while (reason.ends_with('.')) reason.remove_suffix(1);
      return fail(fmt::format("Dosya açılamadı: {}. Dosya şuraya kaydedildi: {}", reason, path_text(*path)));
    }
  }
  return Answer{Json(path_text(*path))};
}

}  // namespace

ZELVO_COMMAND("answer_export", answer_export);

}  // namespace zelvo::app
