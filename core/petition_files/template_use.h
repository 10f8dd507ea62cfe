// A document that names one of the lawyer's templates: the template is found
// in the catalog, lends the document its page and text format, and, when the
// document brings no paragraphs of its own, supplies them with the document's
// changes, insertions and removals applied. For UDF and Word output from a
// template of the same kind the template file itself is edited instead
// (template_edit); every other output is written from the merged paragraphs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "petition/petition.h"
#include "templates/catalog.h"
#include "templates/paragraphs.h"

namespace zelvo::petition_files {

// The catalog over the folders, built on a worker thread while the caller
// waits; empty when the scan could not run.
std::vector<templates::TemplateEntry> template_scan_task(const std::vector<settings::TemplateFolder>& folders);

// The path of the first entry whose name matches `name` (trimmed; letter case
// ignored): the whole catalog name, its last component without the extension,
// a tail of it after a "/", or its last component.
std::optional<std::filesystem::path> match_template(const std::vector<templates::TemplateEntry>& catalog,
                                                    std::string_view name);

// match_template over a fresh catalog of the folders; nothing for a blank name.
std::optional<std::filesystem::path> find_template(const std::vector<settings::TemplateFolder>& folders,
                                                   std::string_view name);

// The attribute text of every opening tag of the element: what stands between
// "<" + element + " " and the next ">", the pieces joined with one space.
std::string split_at_tag_opening(std::string_view xml, std::string_view element);

// The format the template's own text uses (the most frequent font, size, left
// margin and line spacing), held within the allowed limits; nothing for a
// template that is neither UDF nor Word or whose document part cannot be read.
std::optional<petition::Format> template_format(const std::filesystem::path& path);

// The document's paragraphs built from the template's: insertions after 0
// first; then each template paragraph not removed, with the last change of its
// number applied, followed by the insertions after it. Insertions after a
// number past the last paragraph are dropped; "→" in new texts becomes a TAB.
std::vector<petition::Paragraph> merge_template_paragraphs(
    const petition::Petition& document, const std::vector<templates::TemplateParagraph>& template_paragraphs);

// The outcome of the template step for one document.
struct TemplateUse {
  std::optional<std::filesystem::path> path;  // the matched template
  bool edit_mode = false;                     // the document had no paragraphs of its own
  petition::Petition edit_copy;               // the document before the merge (its changes, insert, remove)
};

// The template step on the working copy: for a document that names a
// template, finds it, replaces the format with the template's and, when the
// document has no paragraphs, fills them from the template.
TemplateUse use_template(petition::Petition& working, const std::vector<settings::TemplateFolder>& folders);

// How a file of this format is made from a document in edit mode.
enum class TemplateEdit { none, docx, udf };
// docx / udf when the document is in edit mode, the output format is "docx" or
// "udf" and the template's extension (any letter case) is the same; none
// otherwise. Whether the template file can be read is the caller's test.
TemplateEdit template_edit_kind(const TemplateUse& use, std::string_view output_format);

}  // namespace zelvo::petition_files
