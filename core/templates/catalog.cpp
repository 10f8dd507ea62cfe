#include "templates/catalog.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "documents/cache.h"
#include "documents/text.h"
#include "templates/format.h"
#include "templates/paragraphs.h"

namespace zelvo::templates {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFormatLine = "\n\n---\n\n- Biçim: ";

std::string listing_line(std::size_t number, const TemplateParagraph& p) {
  if (trim(p.text).empty()) return fmt::format("{}. {}", number, kBlankLine);
  std::string flags = p.align;
  if (p.bold) flags += ", bold";
  if (p.header) flags += ", antet";
  std::string text = p.text;
  replace_all(text, "\n", " / ");
  replace_all(text, "\t", "→");
  return fmt::format("{}. [{}] {}", number, flags, text);
}

std::string paragraph_listing(const std::vector<TemplateParagraph>& paragraphs) {
  std::string out(kListingNote);
  out += "\n\n";
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i) out += '\n';
    out += listing_line(i + 1, paragraphs[i]);
  }
  return out;
}

// The format label written in an existing description file.
std::optional<std::string> label_in(const fs::path& description) {
  auto text = read_file(description);
  if (!text) return std::nullopt;
  const std::size_t at = text->find(kFormatLine);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + kFormatLine.size();
  const std::size_t end = text->find("\n\n", from);
  return text->substr(from, (end == std::string::npos ? text->size() - 1 : end) - from);
}

}  // namespace

bool is_template_extension(std::string_view ext) noexcept {
  static constexpr std::array<std::string_view, 7> kinds = {"udf", "docx", "doc", "pdf", "rtf", "txt", "md"};
  return std::ranges::find(kinds, ext) != kinds.end();
}

void scan_template_folder(const fs::path& dir, std::vector<fs::path>& found, int depth) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Names of one folder in byte order: upper-case initials before lower-case
  // ones, names with letters outside ASCII after all ASCII names.
  std::ranges::sort(entries, [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& entry : entries) {
    const std::string name = lossy_utf8(entry.filename().string());
    if (!name.empty() && (name.front() == '.' || name.front() == '~')) continue;
    if (name == "VadriZelvo") continue;
    if (found.size() >= kMaxTemplatesPerFolder) continue;
    if (fs::is_directory(entry, ec)) {
      if (depth != kMaxTemplateDepth) scan_template_folder(entry, found, depth + 1);
      continue;
    }
    // Only regular files: a FIFO or device named like a template would block its reader.
    if (!fs::is_regular_file(entry, ec)) continue;
    if (name.find('.') != std::string::npos && is_template_extension(template_extension(entry))) found.push_back(entry);
  }
}

std::optional<std::string> template_description(const fs::path& path, std::string_view format) {
  std::string body;
  const auto paragraphs = read_template_paragraphs(path);
  if (paragraphs && std::ranges::any_of(*paragraphs, [](const TemplateParagraph& p) { return !trim(p.text).empty(); })) {
    body = paragraph_listing(*paragraphs);
  } else {
    auto text = documents::read_document_text(path);
    if (!text) return std::nullopt;
    body = std::move(*text);
  }
  return documents::text_copy_content(path, fmt::format("- Biçim: {}\n\n{}", format, body));
}

std::optional<fs::path> template_description_path(const fs::path& path) {
  auto copy = documents::text_copy_path(path);
  if (copy) copy->replace_extension(".sablon.md");
  return copy;
}

TemplateEntry describe_template(const fs::path& path, const fs::path& folder) {
  TemplateEntry entry;
  entry.name = documents::display_relative(path, folder);
  entry.path = path_text(path);
  const auto copy = template_description_path(path);
  std::error_code ec;
  if (copy && fs::exists(*copy, ec)) {
    // The cache key covers the template's size and modification time, so the
    // label written with the description still holds: the template is not read.
    entry.markdown = path_text(*copy);
    entry.format = label_in(*copy).value_or(std::string());
    if (entry.format.empty()) entry.format = template_format_label(path);
    return entry;
  }
  entry.format = template_format_label(path);
  if (!copy) return entry;
  const auto description = template_description(path, entry.format);
  if (!description) return entry;
  fs::create_directories(copy->parent_path(), ec);
  if (ec) return entry;
  if (documents::write_file(*copy, *description)) entry.markdown = path_text(*copy);
  return entry;
}

std::vector<TemplateEntry> list_folder_templates(const fs::path& folder) {
  std::vector<fs::path> found;
  scan_template_folder(folder, found, 0);
  std::vector<TemplateEntry> out;
  out.reserve(found.size());
  for (const fs::path& p : found) out.push_back(describe_template(p, folder));
  return out;
}

std::vector<TemplateEntry> template_catalog(const std::vector<settings::TemplateFolder>& folders) {
  std::vector<TemplateEntry> out;
  for (const settings::TemplateFolder& f : folders) {
    std::error_code ec;
    if (!fs::is_directory(f.path, ec)) continue;
    const std::string prefix = std::string(trim(f.name)) + "/";
    for (TemplateEntry& e : list_folder_templates(f.path)) {
      e.name = prefix + e.name;
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace zelvo::templates
