// The template catalog: the user's template folders turned into a flat,
// ordered list of templates, each with its description file for the AI (in
// the text-copy cache `metin`) and its format label.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace zelvo::templates {

struct TemplateEntry {
  std::string name;      // relative to the scanned folder, "/"-joined; prefixed "<folder name>/" in the catalog
  std::string path;      // the file's full path
  std::string markdown;  // the description file's path; empty when there is none
  std::string format;    // the one-line format label
  bool operator==(const TemplateEntry&) const = default;
};

inline constexpr std::size_t kMaxTemplatesPerFolder = 200;
inline constexpr int kMaxTemplateDepth = 3;

// The fixed note that opens a paragraph listing.
inline constexpr std::string_view kListingNote =
    "Paragraflar numaralı; köşeli parantezde hizalama, kalınlık ve antet; → sekmedir, **…** kalındır.";
inline constexpr std::string_view kBlankLine = "[boş satır]";

// Template files by lower-cased extension, in this order.
bool is_template_extension(std::string_view lower_extension) noexcept;

// Appends the template files under `dir` to `found`, depth first in byte
// order of the names; hidden ("."), lock ("~") and "VadriZelvo" entries are
// skipped, at most 200 paths are collected, folders below depth 3 are not
// entered. Unreadable folders and entries are passed over.
void scan_template_folder(const std::filesystem::path& dir, std::vector<std::filesystem::path>& found, int depth);

// The templates of one folder, described, with names relative to it.
std::vector<TemplateEntry> list_folder_templates(const std::filesystem::path& folder);

// All templates of all folders that are directories, folder by folder, each
// named "<trimmed folder name>/<relative name>".
std::vector<TemplateEntry> template_catalog(const std::vector<settings::TemplateFolder>& folders);

// The description file of a template: `metin`/key/<file name>.sablon.md,
// beside the document's own text copy (<file name>.md), which holds plain text
// where the description holds the numbered paragraphs. Nothing without a key.
std::optional<std::filesystem::path> template_description_path(const std::filesystem::path& path);

// The entry of one template: writes its description file into the text-copy
// cache, or reuses the one already there without reading the template.
TemplateEntry describe_template(const std::filesystem::path& path, const std::filesystem::path& folder);

// The description file's content for a template with that label; nothing when
// the template yields neither paragraphs nor plain text.
std::optional<std::string> template_description(const std::filesystem::path& path, std::string_view format);

}  // namespace zelvo::templates
