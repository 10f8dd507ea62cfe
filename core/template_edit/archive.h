// Reading one part of a template archive, and copying a Word template archive
// with its document part replaced and every other part copied unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::template_edit {

inline constexpr std::string_view kTemplateUnopenable = "Şablon açılamadı: {}";
inline constexpr std::string_view kTemplatePartMissing = "Şablonda {} yok: {}";
inline constexpr std::string_view kTemplateUnusable = "Şablon kullanılamadı: {}";

// The named part of the archive as UTF-8 text.
Result<std::string> open_template_part(std::string_view archive, std::string_view part);

// The archive with "word/document.xml" written anew from the text (deflated,
// dated 1980-01-01 00:00) and every other entry copied in its compressed form.
Result<std::string> rewrite_template_archive(std::string_view archive, std::string_view document_xml);

}  // namespace zelvo::template_edit
