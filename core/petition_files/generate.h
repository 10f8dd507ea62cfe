// Turning the petition JSON of an AI answer into document files: finding the
// JSON, reading its documents, the format words, and the per-document run that
// applies the rules and the template, writes each format under a fresh name
// and checks the citations.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "petition/citations.h"
#include "petition/petition.h"
#include "petition/rules.h"
#include "templates/catalog.h"

namespace zelvo::petition_files {

inline constexpr std::string_view kNoDocuments = "Yanıtta belge yok.";
inline constexpr std::string_view kFolderUncreatable = "Klasör oluşturulamadı: {}";
inline constexpr std::string_view kNoFormat =
    "Dosyanın biçimi belli değil; «UDF», «Word», «PDF» ya da «Excel» yazın.";
inline constexpr std::string_view kTemplateMissing =
    "«{}» şablona göre yazıldı ama şablon bulunamadı. Ayarlar'da şablon klasörünü kontrol edip «yeniden üret» yazın.";
inline constexpr std::string_view kExcelForPetition =
    "«{}» bir dilekçe; Excel yalnızca tablo içeren belgeler için oluşturulur. UDF, Word ya da PDF isteyin.";
inline constexpr std::string_view kFileNotWritten = "Dosya yazılamadı: {}";

// The format names of the words, each once, in first-seen order: a word is
// trimmed, loses its leading dots and is lower-cased, then "udf"; "docx",
// "doc", "word"; "pdf"; "xlsx", "xls", "excel" name "udf", "docx", "pdf",
// "xlsx"; any other word is dropped.
std::vector<std::string> output_formats(const std::vector<std::string>& words);

// The petition JSON of an answer: the text after the first "```json" fence
// when that holds one of the quoted keys "paragraphs", "changes", "documents",
// "markdown"; else the whole answer when it holds one of them; then the slice
// from its first "{" to the last "}" and the first JSON value in it (what
// follows that value is ignored). Nothing when the answer carries no petition.
Result<std::optional<Json>> locate_petition_json(std::string_view answer);

// The documents of the value: every element of a `documents` array, else the
// value as one petition. An empty list is refused.
Result<std::vector<petition::Petition>> read_documents(const Json& value);

// The folder with its missing parents; the error is kFolderUncreatable.
Result<void> create_output_folder(const std::filesystem::path& folder);

// What one run of petition generation answers.
struct PetitionResult {
  std::vector<std::string> paths;
  bool report = false;
  std::vector<std::string> templates;
  std::vector<std::string> unverified;
  std::vector<std::string> placeholders;
  std::vector<std::string> warnings;
  std::vector<petition::PdfSource> pdf;
};

// {"paths", "report" (only when true), "templates", "unverified",
// "placeholders", "warnings", "pdf" (only when not empty)}.
Json petition_result_json(const PetitionResult& result);

// Whether every document has markdown text that is not blank.
bool is_report(const std::vector<petition::Petition>& documents);

// The Excel workbook of a markdown text (the answer module's writer).
using XlsxWriter = std::function<Result<std::string>(std::string_view markdown)>;

// Everything a run needs besides its documents, read once by the caller.
struct GenerationSetup {
  std::filesystem::path folder;       // exists
  std::string prefix;                 // already cleaned
  std::vector<std::string> formats;   // the words chosen in the interface
  std::string date;
  std::vector<settings::TemplateFolder> template_folders;
  petition::RuleFlags rules;
  petition::ResearchCall research;
  XlsxWriter xlsx;
};

// Writes every document in each of its formats, in order. A failure stops the
// run with its sentence; the files written before it stay on disk.
Result<PetitionResult> generate_petitions(const std::vector<petition::Petition>& documents,
                                          const GenerationSetup& setup);

}  // namespace zelvo::petition_files
