#include "petition_files/fill.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/zip_read.h"
#include "petition/layout.h"
#include "petition/udf.h"
#include "template_edit/archive.h"

namespace zelvo::petition_files {

using namespace petition;

namespace {

// The value as written, or nothing when the pair is not used.
std::optional<std::string> written_value(const Replacement& r) {
  if (r.key.empty()) return std::nullopt;
  const std::string_view value = trim(r.value);
  if (value.empty()) return std::nullopt;
  return line_breaks_to_spaces(value);
}

std::string filled_invalid(std::string_view reason) { return fmt::format(fmt::runtime(kUdfFilledInvalid), reason); }

struct Edit {
  std::size_t start, end;
  std::u16string text;
};

// Where an old offset lands in the new text (the edits sorted and apart);
// nothing for an offset past the end of the old text. Positions are counted
// from the end of the last edit passed, in the old and in the new text, so no
// step can go below zero.
std::optional<std::uint64_t> moved(const std::vector<Edit>& edits, std::uint64_t x, std::size_t old_size) {
  if (x > old_size) return std::nullopt;
  std::uint64_t old_end = 0, new_end = 0;
  for (const Edit& e : edits) {
    if (e.end > x) {
      if (e.start >= x) return new_end + (x - old_end);
      return new_end + (e.start - old_end) + std::min<std::uint64_t>(e.text.size(), x - e.start);
    }
    new_end += (e.start - old_end) + e.text.size();
    old_end = e.end;
  }
  return new_end + (x - old_end);
}

}  // namespace

std::string line_breaks_to_spaces(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

Result<std::string> fill_udf_placeholders(std::string_view udf, const std::vector<Replacement>& replacements) {
  auto archive = ZipReader::open(udf);
  if (!archive) return fail(fmt::format(fmt::runtime(kUdfUnopenable), archive.error().text));
  auto content = archive->read_text("content.xml");
  if (!content) {
    if (content.error().step == ZipReadError::Step::text) return fail(std::move(content.error().text));
    return fail(fmt::format(fmt::runtime(kUdfUnreadable), content.error().text));
  }
  const std::string_view xml = *content;
  const auto document = udf_document_text(xml);
  if (!document) return fail(std::string(kUdfNoText));
  const std::size_t text_at = document->begin;
  const std::size_t close = document->end;
  const std::u16string text = to_utf16(document->text);

  std::vector<Edit> edits;
  for (const Replacement& r : replacements) {
    const auto value = written_value(r);
    if (!value) continue;
    const std::u16string key = to_utf16(r.key);
    const std::u16string written = to_utf16(udf_written_text(*value, false));
    for (std::size_t pos = 0; (pos = text.find(key, pos)) != std::u16string::npos; pos += key.size())
      edits.push_back({pos, pos + key.size(), written});
  }
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::vector<Edit> kept;
  for (Edit& e : edits)
    if (kept.empty() || e.start >= kept.back().end) kept.push_back(std::move(e));

  std::u16string new_text;
  new_text.reserve(text.size());
  std::size_t pos = 0;
  for (const Edit& e : kept) {
    new_text.append(text, pos, e.start - pos);
    new_text.append(e.text);
    pos = e.end;
  }
  new_text.append(text, pos);

  // Every tag after the text that carries both run attributes gets new values.
  std::string rest;
  rest.reserve(xml.size() - close + 64);
  for (std::size_t at = close; at < xml.size();) {
    const std::size_t lt = xml.find('<', at);
    if (lt == std::string_view::npos) {
      rest.append(xml.substr(at));
      break;
    }
    rest.append(xml.substr(at, lt - at));
    const std::size_t gt = xml.find('>', lt);
    const std::size_t tag_end = gt == std::string_view::npos ? xml.size() : gt + 1;
    const std::string_view tag = xml.substr(lt, tag_end - lt);
    if (auto a = find_run_attributes(tag)) {
      // A run that points past the text has no place in the new one.
      const auto start = moved(kept, a->offset, text.size());
      const auto end = moved(kept, saturating_add(a->offset, a->length), text.size());
      if (!start || !end)
        return fail(filled_invalid(fmt::format("parçalar {} karakteri gösteriyor, metin {} karakter",
                                               saturating_add(a->offset, a->length), text.size())));
      struct Value {
        std::size_t at, size;
        std::string text;
      };
      Value first{a->offset_at, a->offset_size, std::to_string(*start)};
      Value second{a->length_at, a->length_size, std::to_string(*end - *start)};
      if (second.at < first.at) std::swap(first, second);
      rest.append(tag.substr(0, first.at));
      rest.append(first.text);
      rest.append(tag.substr(first.at + first.size, second.at - first.at - first.size));
      rest.append(second.text);
      rest.append(tag.substr(second.at + second.size));
    } else {
      rest.append(tag);
    }
    at = tag_end;
  }

  std::string out;
  out.reserve(text_at + new_text.size() * 2 + rest.size());
  out.append(xml.substr(0, text_at));
  // A "]]>" may form where a value meets the text around it.
  out.append(cdata_body(from_utf16(new_text)));
  out.append(rest);
  auto bytes = write_zip_entries({{"content.xml", out}});
  if (!bytes) return bytes;
  // Offsets this rewriter cannot see (a run hidden from its tag scan) may now
  // point past the shorter text: such a file is never handed back.
  if (auto fault = udf_fault(*bytes, false)) return fail(filled_invalid(*fault));
  return bytes;
}

Result<void> fill_udf_file(const std::filesystem::path& path, const std::vector<Replacement>& replacements) {
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto filled = fill_udf_placeholders(*bytes, replacements);
  if (!filled) return fail(std::move(filled.error()));
  if (auto written = write_file_atomic(path, *filled); !written)
    return fail(fmt::format(fmt::runtime(kFileUnwritable), written.error()));
  return {};
}

Result<std::string> fill_docx_placeholders(std::string_view docx, const std::vector<Replacement>& replacements) {
  auto archive = ZipReader::open(docx);
  if (!archive) return fail(fmt::format(fmt::runtime(kDocxUnopenable), archive.error().text));
  auto content = archive->read_text("word/document.xml");
  if (!content) {
    if (content.error().step == ZipReadError::Step::text) return fail(std::move(content.error().text));
    return fail(fmt::format(fmt::runtime(kDocxUnreadable), content.error().text));
  }
  std::string xml = std::move(*content);
  for (const Replacement& r : replacements) {
    const auto value = written_value(r);
    if (!value) continue;
    const std::string escaped_value = xml_escape(*value);
    const std::string key = xml_escape(r.key);
    replace_all(xml, key, escaped_value);
    std::string raw_quotes = key;
    replace_all(raw_quotes, "&quot;", "\"");
    if (raw_quotes != key) replace_all(xml, raw_quotes, escaped_value);
  }
  return template_edit::rewrite_template_archive(docx, xml);
}

}  // namespace zelvo::petition_files
