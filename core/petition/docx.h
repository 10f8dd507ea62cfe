// Petitions as Word documents (Office Open XML, transitional): a minimal new
// package of three parts, or a copy of a Word template whose body is replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "petition/layout.h"
#include "petition/petition.h"

namespace zelvo::petition {

inline constexpr std::string_view kWordTemplateUnusable = "Word şablonu kullanılamadı: {}";
inline constexpr std::string_view kWordTemplateNoBody = "Word şablonunun gövdesi bulunamadı.";

// The bytes of the DOCX file: a new package, or with template bytes (a .docx
// file's content) the template with its body replaced.
Result<std::string> write_petition_docx(const Petition& petition,
                                        std::optional<std::string_view> template_bytes = std::nullopt);

// The w:p elements of all paragraphs, one after another.
std::string docx_paragraph_xml(const std::vector<LayoutParagraph>& paragraphs, const Format& format);

}  // namespace zelvo::petition
