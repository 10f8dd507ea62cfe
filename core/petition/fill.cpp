#include "petition/fill.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "base/zip_read.h"
#include "petition/layout.h"
#include "petition/udf.h"
#include "template_edit/archive.h"

namespace zelvo::petition {

namespace {

// The value as written, or nothing when the pair is not used.
std::optional<std::string> written_value(const Replacement& r) {
  if (r.key.empty()) return std::nullopt;
  const std::string_view value = trim(r.value);
  if (value.empty()) return std::nullopt;
  return line_breaks_to_spaces(value);
}

struct Edit {
  std::size_t start, end;
  std::u16string text;
};

// Where an old offset lands in the new text.
std::uint64_t moved(const std::vector<Edit>& edits, std::uint64_t x) {
  std::int64_t shift = 0;
  auto shifted = [&](std::uint64_t at) {
    return shift >= 0 ? saturating_add(at, static_cast<std::uint64_t>(shift)) : at - static_cast<std::uint64_t>(-shift);
  };
  for (const Edit& e : edits) {
    if (e.end > x) {
      if (e.start >= x) return shifted(x);
      return shifted(e.start) + std::min<std::uint64_t>(e.text.size(), x - e.start);
    }
    shift += static_cast<std::int64_t>(e.text.size()) - static_cast<std::int64_t>(e.end - e.start);
  }
  return shifted(x);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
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
  constexpr std::string_view kOpen = "<![CDATA[";
  const std::size_t open = xml.find(kOpen);
  const std::size_t close = xml.find("]]>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + kOpen.size())
    return fail(std::string(kUdfNoText));
  const std::size_t text_at = open + kOpen.size();
  const std::u16string text = to_utf16(xml.substr(text_at, close - text_at));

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
      const std::uint64_t start = moved(kept, a->offset);
      const std::uint64_t end = moved(kept, saturating_add(a->offset, a->length));
      struct Value {
        std::size_t at, size;
        std::string text;
      };
      Value first{a->offset_at, a->offset_size, std::to_string(start)};
      Value second{a->length_at, a->length_size, std::to_string(end - start)};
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
  out.append(from_utf16(new_text));
  out.append(rest);
  return write_zip_entries({{"content.xml", out}});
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
    xml = replace_all(xml, key, escaped_value);
    const std::string raw_quotes = replace_all(key, "&quot;", "\"");
    if (raw_quotes != key) xml = replace_all(xml, raw_quotes, escaped_value);
  }
  return template_edit::rewrite_template_archive(docx, xml);
}

}  // namespace zelvo::petition
