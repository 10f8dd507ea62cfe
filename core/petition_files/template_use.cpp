/*
 * Finds the template a document names and takes from it what the document lacks. use_template
 * drives the step: a catalog scan on a worker thread, a name match, a format measured from the
 * template's XML, and a paragraph merge when the document has none of its own. It changes the
 * working petition in place and returns a TemplateUse holding the state before the merge.
 * template_edit_kind later reads that state to choose between editing the template file and
 * writing a new one.
 */
#include "petition_files/template_use.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <memory>

#include "base/task.h"
#include "base/text.h"
#include "templates/format.h"
#include "templates/xml_text.h"

namespace zelvo::petition_files {

using namespace petition;

namespace fs = std::filesystem;

namespace {

// The most frequent value of the attribute in the text.
std::optional<std::string> most_frequent(std::string_view text, std::string_view attribute) {
  auto counts = templates::count_attribute_values(text, attribute);
  if (counts.empty()) return std::nullopt;
  // Relies on the list being ordered with the most frequent value first.
  return std::move(counts.front().first);
}

// A decimal number written as the whole (trimmed) value.
std::optional<double> number(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = trim(*value);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a number, so "12pt" is refused. from_chars also accepts "inf" and
  // "nan", and a NaN would pass through the later clamping unchanged, hence the finite test.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A missing value leaves the field at its default, so each measurement can fail without spoiling
// the others.
void take(float& field, std::optional<double> value) {
  if (value) field = static_cast<float>(*value);
}

void take_font(std::string& font, std::optional<std::string> value) {
  if (value && !trim(*value).empty()) font = std::move(*value);
}

std::optional<Format> docx_format(const fs::path& path) {
  const auto document = templates::read_zip_entry_text(path, "word/document.xml");
  if (!document) return std::nullopt;
  // Text and styles are counted together, as a size or font may be set in either part. Without the
  // styles part the document alone is used.
  const std::string xml = *document + templates::read_zip_entry_text(path, "word/styles.xml").value_or("");
  Format f;
  take_font(f.font, most_frequent(split_at_tag_opening(xml, "w:rFonts"), "w:ascii"));
  // Word stores sizes in half points: 24 gives 12.
  if (const auto v = number(most_frequent(split_at_tag_opening(xml, "w:sz"), "w:val"))) take(f.size, *v * 0.5);
  // Margins are in twentieths of a point, about 567 to a centimetre: 1418 gives roughly 2.5.
  if (const auto v = number(most_frequent(split_at_tag_opening(xml, "w:pgMar"), "w:left"))) take(f.margin_cm, *v / 567);
  // A line value of 240 is single spacing, so 360 gives 1.5.
  if (const auto v = number(most_frequent(split_at_tag_opening(xml, "w:spacing"), "w:line")))
    take(f.line_spacing, *v / 240);
  return f;
}

std::optional<Format> udf_format(const fs::path& path) {
  const auto content = templates::read_zip_entry_text(path, "content.xml");
  if (!content) return std::nullopt;
  const std::string_view text = *content;
  const std::size_t elements = text.find("<elements");
  // Font, size and spacing are counted from the elements part onward, so values that stand before
  // it do not sway the result. The left margin below is searched in the whole text.
  const std::string_view part = elements == std::string_view::npos ? text : text.substr(elements);
  Format f;
  take_font(f.font, most_frequent(part, "family"));
  take(f.size, number(most_frequent(part, "size")));
  // There are 28.35 points to a centimetre.
  if (const auto v = number(most_frequent(text, "leftMargin"))) take(f.margin_cm, *v / 28.35);
  // The stored value is the space beyond one line, so 0.5 becomes 1.5.
  if (const auto v = number(most_frequent(part, "LineSpacing"))) take(f.line_spacing, *v + 1);
  return f;
}

Alignment alignment_of(std::string_view name) {
  if (name == "right") return Alignment::right;
  if (name == "justify") return Alignment::justify;
  if (name == "center") return Alignment::center;
  return Alignment::left;
}

void append_inserts_after(std::vector<Paragraph>& out, const Petition& petition, std::size_t after) {
  for (const Insert& insert : petition.insert)
    if (insert.after == after) append_with_tabs(out, insert.paragraphs);
}

}  // namespace

std::vector<templates::TemplateEntry> template_scan_task(const std::vector<settings::TemplateFolder>& folders) {
  using Entries = std::vector<templates::TemplateEntry>;
  // The worker holds its own share of the promise and its own copy of the folders, so it depends
  // on nothing in the caller's frame.
  auto result = std::make_shared<std::promise<Entries>>();
  auto future = result->get_future();
  const bool started = run_task(
      [result, folders] {
        Entries entries;
        // The promise must be fulfilled even when the scan throws, because the caller waits on the
        // future without a time limit.
        try {
          entries = templates::template_catalog(folders);
        } catch (...) {
          // a failed scan counts as an empty catalog
        }
        result->set_value(std::move(entries));
      },
      "template-scan");
  // A task that did not start will never set the promise, so waiting for it would not end.
  if (!started) return {};
  return future.get();
}

std::optional<fs::path> match_template(const std::vector<templates::TemplateEntry>& catalog, std::string_view name) {
  const std::string wanted = to_lower(trim(name));
  if (wanted.empty()) return std::nullopt;
  for (const templates::TemplateEntry& entry : catalog) {
    const std::string lower = to_lower(entry.name);
    const fs::path as_path(entry.name);
    // For an entry "a/b/Claim.docx" the names "claim", "claim.docx", "b/claim.docx" and the full
    // name all match. When several entries fit, catalog order decides.
    const bool matches = lower == wanted || to_lower(as_path.stem().string()) == wanted ||
                         lower.ends_with("/" + wanted) || fs::path(lower).filename().string() == wanted;
    if (matches) return fs::path(entry.path);
  }
  return std::nullopt;
}

std::optional<fs::path> find_template(const std::vector<settings::TemplateFolder>& folders, std::string_view name) {
  // Tested here as well, so that a blank name does not cost a scan of the folders.
  if (trim(name).empty()) return std::nullopt;
  return match_template(template_scan_task(folders), name);
}

std::string split_at_tag_opening(std::string_view xml, std::string_view element) {
  // The trailing space keeps "w:sz" from also matching "w:szCs". Two tags with w:val="24" and
  // w:val="22" give both attribute texts joined by a space, each with the slash of a self-closing
  // tag.
  const std::string opening = "<" + std::string(element) + " ";
  std::string out;
  bool first = true;
  for (std::size_t at = xml.find(opening); at != std::string_view::npos; at = xml.find(opening, at)) {
    const std::size_t from = at + opening.size();
    const std::size_t close = xml.find('>', from);
    const std::size_t end = close == std::string_view::npos ? xml.size() : close;
    if (!first) out += ' ';
    out.append(xml.substr(from, end - from));
    first = false;
    at = end;
  }
  return out;
}

std::optional<Format> template_format(const fs::path& path) {
  const std::string extension = templates::template_extension(path);
  std::optional<Format> f;
  if (extension == "docx") f = docx_format(path);
  else if (extension == "udf") f = udf_format(path);
  if (!f) return std::nullopt;
  // Limits apply to defaults and measured values alike: a size of 7 becomes 8, a margin of 6
  // becomes 5.
  f->size = std::clamp(f->size, 8.0f, 20.0f);
  f->margin_cm = std::clamp(f->margin_cm, 1.0f, 5.0f);
  f->line_spacing = std::clamp(f->line_spacing, 1.0f, 3.0f);
  return f;
}

std::vector<Paragraph> merge_template_paragraphs(const Petition& petition,
                                                 const std::vector<templates::TemplateParagraph>& template_paragraphs) {
  std::vector<Paragraph> out;
  append_inserts_after(out, petition, 0);
  for (std::size_t n = 1; n <= template_paragraphs.size(); ++n) {
    // Paragraph numbers start at 1. Removing a paragraph also discards its changes, but insertions
    // placed after it are still added below.
    if (std::find(petition.remove.begin(), petition.remove.end(), n) == petition.remove.end()) {
      const templates::TemplateParagraph& tp = template_paragraphs[n - 1];
      Paragraph p{tp.text, alignment_of(tp.align), tp.bold, tp.header};
      // Searching from the back makes the last change for a number win. Bold and alignment stay as
      // in the template unless that change sets them.
      const auto change = std::find_if(petition.changes.rbegin(), petition.changes.rend(),
                                       [n](const Change& c) { return c.paragraph == n; });
      if (change != petition.changes.rend()) {
        p.text = change->text;
        replace_all(p.text, "→", "\t");
        if (change->bold) p.bold = *change->bold;
        if (change->align) p.align = *change->align;
      }
      out.push_back(std::move(p));
    }
    append_inserts_after(out, petition, n);
  }
  return out;
}

TemplateUse use_template(Petition& working, const std::vector<settings::TemplateFolder>& folders) {
  TemplateUse use;
  if (trim(working.template_name).empty()) return use;
  use.path = find_template(folders, working.template_name);
  // Both fields are recorded before the merge, which fills the paragraphs and would hide that the
  // document had none.
  use.edit_mode = working.paragraphs.empty();
  use.edit_copy = working;
  if (!use.path) return use;
  // Applies even when the document brings its own paragraphs; if no format can be read, the
  // document keeps its own.
  if (auto format = template_format(*use.path)) working.format = std::move(*format);
  if (working.paragraphs.empty()) {
    const auto paragraphs = templates::read_template_paragraphs(*use.path);
    if (paragraphs && !paragraphs->empty()) working.paragraphs = merge_template_paragraphs(working, *paragraphs);
  }
  return use;
}

TemplateEdit template_edit_kind(const TemplateUse& use, std::string_view output_format) {
  if (!use.edit_mode || !use.path) return TemplateEdit::none;
  const std::string extension = templates::template_extension(*use.path);
  if (output_format == "docx" && extension == "docx") return TemplateEdit::docx;
  if (output_format == "udf" && extension == "udf") return TemplateEdit::udf;
  return TemplateEdit::none;
}

}  // namespace zelvo::petition_files
