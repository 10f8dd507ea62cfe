#include "petition_files/fill_files.h"

#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "documents/library.h"
#include "petition/pdf.h"
#include "petition/udf.h"

namespace zelvo::petition_files {

using namespace petition;

namespace {

namespace fs = std::filesystem;

enum class Kind { udf, docx, pdf };

// One checked file: where it really is, its kind and, for a PDF, its entry.
struct Target {
  fs::path file;
  Kind kind = Kind::udf;
  std::size_t source = 0;
};

void replace_in(std::string& text, const std::vector<Replacement>& replacements) {
  for (const Replacement& r : replacements) {
    const std::string_view value = trim(r.value);
    if (r.key.empty() || value.empty()) continue;
    replace_all(text, r.key, value);
  }
}

std::optional<Kind> kind_of(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty()) return std::nullopt;
  extension = to_lower(std::string_view(extension).substr(1));
  if (extension == "udf") return Kind::udf;
  if (extension == "docx") return Kind::docx;
  if (extension == "pdf") return Kind::pdf;
  return std::nullopt;
}

Result<Target> check_file(const fs::path& root, const std::string& given, const std::vector<PdfSource>& pdf,
                          const SamePath& same_path) {
  const fs::path roots[] = {root};
  const auto resolved = documents::resolve_within(fs::path(given), std::span<const fs::path>(roots));
  std::error_code ec;
  if (!resolved || !fs::is_regular_file(*resolved, ec)) return fail(fmt::format(fmt::runtime(kOutsideStore), given));
  const auto kind = kind_of(fs::path(given));
  if (!kind) return fail(std::string(kNotFillable));
  Target target{*resolved, *kind, 0};
  if (*kind == Kind::pdf) {
    std::size_t i = 0;
    while (i < pdf.size() && !same_path(pdf[i].path, given)) ++i;
    if (i == pdf.size()) return fail(std::string(kPdfWithoutSource));
    target.source = i;
  } else if (*kind == Kind::udf) {
    auto bytes = read_file(target.file);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!validate_udf(*bytes, false)) return fail(fmt::format(fmt::runtime(kForeignUdf), given));
  }
  return target;
}

Result<void> write_filled(const fs::path& file, std::string_view bytes) {
  if (auto written = write_file_atomic(file, bytes); !written)
    return fail(fmt::format(fmt::runtime(kFileUnwritable), written.error()));
  return {};
}

Result<void> fill_one(const Target& target, const std::vector<Replacement>& replacements,
                      std::vector<PdfSource>& pdf) {
  switch (target.kind) {
    case Kind::udf: return fill_udf_file(target.file, replacements);
    case Kind::docx: {
      auto bytes = read_file(target.file);
      if (!bytes) return fail(std::move(bytes.error()));
      auto filled = fill_docx_placeholders(*bytes, replacements);
      if (!filled) return fail(std::move(filled.error()));
      return write_filled(target.file, *filled);
    }
    case Kind::pdf: {
      Petition& petition = pdf[target.source].petition;
      apply_replacements(petition, replacements);
      auto bytes = write_petition_pdf(petition);
      if (!bytes) return fail(std::move(bytes.error()));
      return write_filled(target.file, *bytes);
    }
  }
  return {};
}

}  // namespace

void apply_replacements(Petition& petition, const std::vector<Replacement>& replacements) {
  for (Paragraph& p : petition.paragraphs) replace_in(p.text, replacements);
  for (Change& c : petition.changes) replace_in(c.text, replacements);
  for (Insert& insert : petition.insert)
    for (Paragraph& p : insert.paragraphs) replace_in(p.text, replacements);
}

Result<std::vector<PdfSource>> fill_petition_files(const fs::path& store_root, const std::vector<std::string>& paths,
                                                   const std::vector<Replacement>& replacements,
                                                   std::vector<PdfSource> pdf, const SamePath& same_path) {
  std::vector<Target> targets;
  targets.reserve(paths.size());
  for (const std::string& given : paths) {
    auto target = check_file(store_root, given, pdf, same_path);
    if (!target) return fail(std::move(target.error()));
    targets.push_back(std::move(*target));
  }
  for (const Target& target : targets) {
    if (auto filled = fill_one(target, replacements, pdf); !filled) return fail(std::move(filled.error()));
  }
  return pdf;
}

}  // namespace zelvo::petition_files
