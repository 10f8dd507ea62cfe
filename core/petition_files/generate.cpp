/*
 * Carries an AI answer through to files on disk: locate_petition_json cuts the JSON out of the
 * answer, read_documents turns it into petitions, and generate_petitions takes each one through
 * the rules, the template step and its output formats. During a run the document stays as it was
 * read, while a working copy takes the changes from the rules and the template. Markdown, title
 * and citations are read from the document, the petition text from the copy. The documents of a
 * run add to one shared PetitionResult, which petition_result_json turns into the reply.
 */
#include "petition_files/generate.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "petition/docx.h"
#include "petition/layout.h"
#include "petition/names.h"
#include "petition/pdf.h"
#include "petition/placeholders.h"
#include "petition/udf.h"
#include "petition_files/template_use.h"
#include "template_edit/edit.h"
#include "templates/format.h"

namespace zelvo::petition_files {

using namespace petition;

namespace {

constexpr std::string_view kFence = "```json";
// The quotation marks are part of the keys, so the bare word changes in ordinary prose does not
// make an answer look like a petition.
constexpr std::string_view kStructureKeys[] = {"\"paragraphs\"", "\"changes\"", "\"documents\""};
constexpr std::string_view kMarkdownKey = "\"markdown\"";

bool has_structure_key(std::string_view text) {
  for (std::string_view key : kStructureKeys)
    if (text.find(key) != std::string_view::npos) return true;
  return false;
}

bool has_any_key(std::string_view text) {
  return has_structure_key(text) || text.find(kMarkdownKey) != std::string_view::npos;
}

// The end (one past) of the JSON value that opens the text with "{": its
// matching "}" outside strings, or the whole text when it never closes (the
// reader then reports what is wrong with it).
std::size_t first_value_end(std::string_view text) {
  // Braces and square brackets share one counter; whether the kinds match is left to the strict
  // parser. For {"a":"}"} x the brace at index 6 is inside a string and is skipped, the one at
  // index 8 brings the depth to 0, and the result is 9.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character too, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The depth test comes first because the counter is unsigned: a stray closer at depth 0
      // would otherwise wrap it round.
      if (depth > 0 && --depth == 0) return i + 1;
    }
  }
  return text.size();
}

bool blank(std::string_view text) { return trim(text).empty(); }

// The pattern arrives at run time, so fmt cannot check it while compiling; it must hold a single
// {} place. Braces inside the value are printed as they are.
std::string format_message(std::string_view pattern, std::string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

// The template file's bytes when it can be read; nothing makes the document
// be written without it.
std::optional<std::string> readable_template(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  auto bytes = read_file(*path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool template_is(const TemplateUse& use, std::string_view extension) {
  return use.path && templates::template_extension(*use.path) == extension;
}

Result<std::string> udf_bytes(const Petition& working, const TemplateUse& use) {
  // Editing the template file keeps to the changes, insertions and removals of edit_copy. When its
  // bytes cannot be read, control falls through to the code that writes a new file from the merged
  // paragraphs.
  if (template_edit_kind(use, "udf") == TemplateEdit::udf) {
    if (auto bytes = readable_template(use.path)) {
      const Petition& e = use.edit_copy;
      return template_edit::edit_udf_template(*bytes, e.changes, e.insert, e.remove);
    }
  }
  std::optional<std::string> template_text;
  if (template_is(use, "udf")) {
    auto read = read_udf_template(*use.path);
    // Unlike the Word path, which goes on without a template it cannot read, a UDF template that
    // cannot be read here ends the run with its error.
    if (!read) return fail(std::move(read.error()));
    template_text = std::move(*read);
  }
  return write_new_udf(layout_paragraphs(working.paragraphs, true), working.format,
                       template_text ? std::optional<std::string_view>(*template_text) : std::nullopt);
}

Result<std::string> docx_bytes(const Petition& working, const TemplateUse& use) {
  if (template_edit_kind(use, "docx") == TemplateEdit::docx) {
    if (auto bytes = readable_template(use.path)) {
      const Petition& e = use.edit_copy;
      return template_edit::edit_docx_template(*bytes, e.changes, e.insert, e.remove);
    }
  }
  std::optional<std::string> template_bytes;
  // A template of another kind is not passed to the writer; what it lent is already in working, as
  // format and perhaps paragraphs.
  if (template_is(use, "docx")) template_bytes = readable_template(use.path);
  return write_petition_docx(working,
                             template_bytes ? std::optional<std::string_view>(*template_bytes) : std::nullopt);
}

Result<std::string> format_bytes(std::string_view format, const Petition& document, const Petition& working,
                                 const TemplateUse& use, const GenerationSetup& setup) {
  if (format == "udf") return udf_bytes(working, use);
  if (format == "docx") return docx_bytes(working, use);
  if (format == "pdf") return write_petition_pdf(working);
  // "xlsx": only a document written as markdown has tables to export.
  if (blank(document.markdown)) return fail(format_message(kExcelForPetition, document.title));
  if (!setup.xlsx) return fail(format_message(kExcelForPetition, document.title));
  return setup.xlsx(document.markdown);
}

Result<void> generate_one(const Petition& document, const GenerationSetup& setup, PetitionResult& result) {
  std::vector<std::string> formats = output_formats(document.formats);
  // The formats chosen in the interface count only when the document's own words yield none, which
  // includes a list of nothing but unknown words.
  if (formats.empty()) formats = output_formats(setup.formats);
  if (formats.empty()) return fail(std::string(kNoFormat));

  // The rules run before the template step, so they see the document's own content and not
  // paragraphs merged from a template. Their effects are also in the edit_copy that use_template
  // takes. A document with markdown skips them.
  Petition working = document;
  std::vector<std::string> notes;
  if (blank(document.markdown)) notes = apply_petition_rules(working, setup.rules);

  const TemplateUse use = use_template(working, setup.template_folders);

  // No paragraphs at this point means that neither the document nor a template supplied any.
  // Paragraphs that hold only blanks get a different message below.
  if (working.paragraphs.empty()) return fail(format_message(kTemplateMissing, document.title));
  bool any_text = false;
  for (const Paragraph& p : working.paragraphs) any_text = any_text || !blank(p.text);
  if (!any_text) return fail(std::string(kEmptyPetition));
  // Checked after the template step, because that step may have replaced the format.
  if (auto ok = check_petition_format(working); !ok) return ok;

  // Taken from the merged copy, so placeholders in template paragraphs are reported too.
  const std::vector<std::string> placeholders = petition_placeholders(working);
  // Built once, so the files of one document share a stem and differ by extension.
  const std::string stem = file_stem(document.title, setup.date, setup.prefix);

  std::optional<std::string> first_pdf;
  for (const std::string& format : formats) {
    auto bytes = format_bytes(format, document, working, use, setup);
    if (!bytes) return fail(std::move(bytes.error()));
    auto path = write_unique_file(setup.folder, stem, format, *bytes);
    if (!path) return fail(format_message(kFileNotWritten, path.error()));
    std::string text = path_text(*path);
    // Only the first PDF is kept, as the result pairs one PDF path with the working copy it was
    // written from.
    if (!first_pdf && text.ends_with(".pdf")) first_pdf = text;
    result.paths.push_back(std::move(text));
  }

  if (use.path) result.templates.push_back(path_text(use.path->filename()));
  if (first_pdf) result.pdf.push_back(PdfSource{*first_pdf, working});
  append_new(result.placeholders, placeholders);
  append_new(result.warnings, notes);
  // Citations are checked after the files are written, and only when a research call was supplied.
  if (setup.research) append_new(result.unverified, unverified_citations(setup.research, document.citations));
  return {};
}

Json string_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

std::vector<std::string> output_formats(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& word : words) {
    // For example, " .DOCX " is trimmed to ".DOCX", loses its dot and becomes "docx"; the list
    // Word, .docx, PDF gives docx, pdf.
    std::string_view w = trim(word);
    while (w.starts_with('.')) w.remove_prefix(1);
    const std::string lower = to_lower(w);
    std::string format;
    if (lower == "udf") format = "udf";
    else if (lower == "docx" || lower == "doc" || lower == "word") format = "docx";
    else if (lower == "pdf") format = "pdf";
    else if (lower == "xlsx" || lower == "xls" || lower == "excel") format = "xlsx";
    else continue;
    if (std::find(out.begin(), out.end(), format) == out.end()) out.push_back(std::move(format));
  }
  return out;
}

Result<std::optional<Json>> locate_petition_json(std::string_view answer) {
  std::optional<std::string_view> chosen;
  if (const auto fence = answer.find(kFence); fence != std::string_view::npos) {
    // Searching from the fence onward keeps braces in the prose before it out of the slice. If no
    // key follows the fence, the whole answer is tried instead.
    const std::string_view rest = answer.substr(fence);
    if (has_any_key(rest)) chosen = rest;
  }
  if (!chosen) {
    if (has_structure_key(answer) || answer.find(kMarkdownKey) != std::string_view::npos) chosen = answer;
  }
  // An empty optional is a success that means no petition here; an error means that one was begun
  // but cannot be read.
  if (!chosen) return std::optional<Json>();
  const auto open = chosen->find('{');
  if (open == std::string_view::npos) return std::optional<Json>();
  const auto close = chosen->rfind('}');
  if (close == std::string_view::npos || close < open) return fail(std::string(kNoPetition));
  std::string_view slice = chosen->substr(open, close - open + 1);
  // The last "}" may belong to text after the JSON, so the slice is cut again where its first
  // value closes.
  slice = slice.substr(0, first_value_end(slice));
  auto value = parse_json_strict(slice);
  if (!value) return fail(format_message(kUnreadable, value.error()));
  return std::optional<Json>(std::move(*value));
}

Result<std::vector<Petition>> read_documents(const Json& value) {
  Result<std::vector<Petition>> documents;
  if (value.is_object() && value.contains("documents") && value["documents"].is_array()) {
    std::vector<Json> elements(value["documents"].begin(), value["documents"].end());
    documents = parse_petitions(elements);
  } else {
    // parse_petition takes text, so the value is written out again. A documents key that is not an
    // array also ends up here.
    auto one = parse_petition(dump_json(value));
    if (!one) return fail(std::move(one.error()));
    documents = std::vector<Petition>{std::move(*one)};
  }
  if (documents && documents->empty()) return fail(std::string(kNoDocuments));
  return documents;
}

Result<void> create_output_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // With an error code the call reports failure without throwing a filesystem error; a folder that
  // already exists is not an error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(format_message(kFolderUncreatable, system_text(ec)));
  return {};
}

bool is_report(const std::vector<Petition>& documents) {
  // One document without markdown makes the whole run not a report. An empty list would count as a
  // report, but read_documents refuses one.
  for (const Petition& d : documents)
    if (blank(d.markdown)) return false;
  return true;
}

Json petition_result_json(const PetitionResult& result) {
  Json out = Json::object();
  out["paths"] = string_list(result.paths);
  if (result.report) out["report"] = true;
  out["templates"] = string_list(result.templates);
  out["unverified"] = string_list(result.unverified);
  out["placeholders"] = string_list(result.placeholders);
  out["warnings"] = string_list(result.warnings);
  // The written form keeps every format number as the petition holds it.
  if (!result.pdf.empty()) out["pdf"] = parse_json(write_pdf_sources(result.pdf)).value_or(Json::array());
  return out;
}

Result<PetitionResult> generate_petitions(const std::vector<Petition>& documents, const GenerationSetup& setup) {
  PetitionResult result;
  result.report = is_report(documents);
  for (const Petition& document : documents) {
    // The first failure returns only its error, so the result gathered so far is dropped.
    if (auto done = generate_one(document, setup, result); !done) return fail(std::move(done.error()));
  }
  return result;
}

}  // namespace zelvo::petition_files
