// Putting the values the user typed into the files petition generation wrote:
// UDF and Word files are rewritten, a PDF is written again from the petition
// its PdfSource carries. Only files inside the document store are touched.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "petition/petition.h"
#include "petition_files/fill.h"

namespace zelvo::petition_files {

inline constexpr std::string_view kOutsideStore =
    "{} bulunamadı ya da evrak klasörünün dışında; dosya taşındıysa yer tutucuları dosyada elle doldurun.";
inline constexpr std::string_view kNotFillable = "Yalnızca UDF, Word ve PDF dilekçeleri doldurulabilir.";
inline constexpr std::string_view kPdfWithoutSource =
    "PDF bu sohbet kaydından yeniden üretilemiyor; «yeniden üret» yazın.";
inline constexpr std::string_view kForeignUdf =
    "{} bu uygulamanın oluşturduğu bir dilekçe değil (imzalı ya da değişmiş); dokunulmadı.";

// Replaces, in every paragraph text, change text and inserted paragraph text,
// each pair's name by its trimmed value, pair after pair; a pair with an empty
// name or a blank value is skipped. Nothing else of the petition changes.
void apply_replacements(petition::Petition& document, const std::vector<Replacement>& replacements);

// Whether two path texts name the same path.
using SamePath = std::function<bool(std::string_view, std::string_view)>;

// Checks every path first (an existing regular file inside `store_root`, a
// UDF, DOCX or PDF by its extension in any letter case, a PDF with its entry in
// `pdf`, a UDF passing the lenient check), then fills the files in order, each
// written whole through a temporary file before the next one is read. Answers
// the list with the petitions of the rewritten PDFs filled in. A failure while
// filling leaves the earlier files filled and the later ones as they were.
Result<std::vector<petition::PdfSource>> fill_petition_files(const std::filesystem::path& store_root,
                                                             const std::vector<std::string>& paths,
                                                             const std::vector<Replacement>& replacements,
                                                             std::vector<petition::PdfSource> pdf,
                                                             const SamePath& same_path);

}  // namespace zelvo::petition_files
