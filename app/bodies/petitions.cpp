// Petitions from an AI answer: petition_from_answer writes the documents of the
// answer's petition JSON, fill_petition_placeholders later puts the values the
// user typed into the files it wrote.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "answer/answer.h"
#include "base/json.h"
#include "commands/command.h"
#include "documents/store.h"
#include "petition/names.h"
#include "petition/output_dir.h"
#include "petition/rules.h"
#include "petition_files/fill_files.h"
#include "petition_files/generate.h"
#include "research_session.h"
#include "sessions.h"
#include "settings/settings.h"
#include "template_folders.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

namespace fs = std::filesystem;

Result<std::string> xlsx_text(std::string_view markdown) {
  auto book = answer::export_answer_xlsx(markdown);
  if (!book) return fail(std::move(book.error()));
  return std::string(book->begin(), book->end());
}

Outcome petition_from_answer(Context& ctx) {
  auto located = petition_files::locate_petition_json(ctx.args.text("answer"));
  if (!located) return fail(std::move(located.error()));
  if (!*located) return ok_null();
  auto documents = petition_files::read_documents(**located);
  if (!documents) return fail(std::move(documents.error()));

  const settings::Settings settings = settings::load_settings();
  const std::vector<fs::path> attached = attached_paths(ctx.state, ctx.args.text("tab"));
  auto default_folder = petition::default_output_dir(
      settings.output_dir, [&] { return documents::downloads_folder(settings.download_dir); });
  if (!default_folder) return fail(std::move(default_folder.error()));

  petition_files::GenerationSetup setup;
  setup.folder = petition::output_dir_for_tab(settings.save_next_to_source, attached, *default_folder);
  if (auto made = petition_files::create_output_folder(setup.folder); !made) return fail(std::move(made.error()));
  setup.rules = petition::rule_flags(petition::load_rules_text());
  setup.prefix = petition::sanitize_prefix(settings.petition_prefix);
  setup.formats = ctx.args.text_list("formats");
  setup.date = ctx.args.text("date");
  setup.template_folders = effective_template_folders(settings);
  setup.research = [&ctx](std::string_view tool, const Json& arguments) {
    return research_call(ctx.state, tool, arguments);
  };
  setup.xlsx = xlsx_text;

  auto result = petition_files::generate_petitions(*documents, setup);
  if (!result) return fail(std::move(result.error()));
  return Answer{petition_files::petition_result_json(*result)};
}

Outcome fill_petition_placeholders(Context& ctx) {
  auto root = documents::downloads_folder(settings::load_settings().download_dir);
  if (!root) return fail(std::move(root.error()));
  auto sources = petition::read_pdf_sources(ctx.args.json("pdf"));
  if (!sources) return fail(std::move(sources.error()));
  std::vector<petition_files::Replacement> replacements;
  for (auto& [name, value] : ctx.args.pairs("replacements")) replacements.push_back({std::move(name), std::move(value)});

  auto filled =
      petition_files::fill_petition_files(*root, ctx.args.text_list("paths"), replacements, std::move(*sources),
                                          [](std::string_view a, std::string_view b) { return paths_equal(a, b); });
  if (!filled) return fail(std::move(filled.error()));
  return Answer{parse_json(petition::write_pdf_sources(*filled)).value_or(Json::array())};
}

}  // namespace

ZELVO_RECORD_READER("PdfSource", [](const Json& value) -> Result<void> {
  auto source = petition::read_pdf_source(value);
  if (!source) return fail(std::move(source.error()));
  return {};
});

ZELVO_COMMAND("petition_from_answer", petition_from_answer);
ZELVO_COMMAND("fill_petition_placeholders", fill_petition_placeholders);

}  // namespace zelvo::app
