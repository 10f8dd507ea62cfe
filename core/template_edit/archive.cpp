/*
 * Reads one part of a template archive as text, or rewrites the archive's Word document part, and
 * turns each zip failure into a message for the user.
 */
#include "template_edit/archive.h"

#include <fmt/format.h>

#include "base/zip_read.h"
#include "base/zip_write.h"

namespace zelvo::template_edit {

Result<std::string> open_template_part(std::string_view archive, std::string_view part) {
  auto reader = ZipReader::open(archive);
  if (!reader) return fail(fmt::format(fmt::runtime(kTemplateUnopenable), reader.error().text));
  auto text = reader->read_text(part);
  if (!text) {
    // The text step's message passes on as it stands and a read failure gets the part's name;
    // whatever step remains is reported as a missing part.
    if (text.error().step == ZipReadError::Step::text) return fail(std::move(text.error().text));
    if (text.error().step == ZipReadError::Step::read)
      return fail(fmt::format("{} okunamadı: {}.", part, text.error().text));
    return fail(fmt::format(fmt::runtime(kTemplatePartMissing), part, text.error().text));
  }
  return std::move(*text);
}

Result<std::string> rewrite_template_archive(std::string_view archive, std::string_view document_xml) {
  auto bytes = replace_zip_entry(archive, "word/document.xml", document_xml);
  if (!bytes) return fail(fmt::format(fmt::runtime(kTemplateUnusable), bytes.error()));
  return bytes;
}

}  // namespace zelvo::template_edit
