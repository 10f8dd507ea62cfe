// Filling placeholders ("[Müvekkil adı]") in UDF and DOCX files the application
// produced. Both take the file's bytes and return new bytes or one sentence.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zelvo::petition_files {

inline constexpr std::string_view kUdfUnopenable = "UDF açılamadı: {}";
inline constexpr std::string_view kUdfUnreadable = "UDF okunamadı: {}";
inline constexpr std::string_view kUdfNoText = "UDF'nin metni bulunamadı.";
inline constexpr std::string_view kUdfFilledInvalid = "Doldurulan UDF geçersiz oldu ({}); dosyaya dokunulmadı.";
inline constexpr std::string_view kFileUnwritable = "Dosya yazılamadı (başka bir programda açıksa kapatın): {}";
inline constexpr std::string_view kDocxUnopenable = "Word dosyası açılamadı: {}";
inline constexpr std::string_view kDocxUnreadable = "Word dosyası okunamadı: {}";

// The placeholder exactly as it stands, brackets included, and the user's value.
// Used only when the key is not empty and the trimmed value is not empty.
struct Replacement {
  std::string key;
  std::string value;

  bool operator==(const Replacement&) const = default;
};

// Every CR and every LF turned into one space each.
std::string line_breaks_to_spaces(std::string_view text);

// The UDF with every placeholder of the document text replaced and every run's
// offset and length moved to match; the result holds content.xml alone and has
// passed the lenient UDF check. A run pointing past the text, or a result that
// fails the check, is refused with kUdfFilledInvalid.
Result<std::string> fill_udf_placeholders(std::string_view udf, const std::vector<Replacement>& replacements);

// Fills the UDF file in place: the new content replaces the old one whole, and
// only once it has passed the check; on any failure the file is left as it was.
Result<void> fill_udf_file(const std::filesystem::path& path, const std::vector<Replacement>& replacements);

// The DOCX with every placeholder standing unbroken in word/document.xml
// replaced; every other part is copied unchanged.
Result<std::string> fill_docx_placeholders(std::string_view docx, const std::vector<Replacement>& replacements);

}  // namespace zelvo::petition_files
