/*
 * Applies paragraph changes, inserts and removals to a UDF or Word template by splicing its XML as
 * text, so that markup outside the touched paragraphs is copied rather than rebuilt. Both edit
 * functions walk the old paragraphs once in document order and append to a growing output, while
 * `last` marks how far the old XML is dealt with. A rewritten or inserted paragraph takes its
 * formatting from an old one, its model. A UDF keeps its text apart from the paragraphs, which
 * point into it by UTF-16 offsets, so there the text and the offsets are rebuilt in step. Each
 * result is checked before it is returned.
 */
#include "template_edit/edit.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/text.h"
#include "petition/udf.h"
#include "template_edit/archive.h"
#include "templates/paragraphs.h"

namespace zelvo::template_edit {

namespace {

using templates::count_occurrences;
using templates::without_element_spans;

constexpr std::string_view kCdataClose = "]]>";

// Occurrences of a pattern before a position, for positions that only grow:
// the whole walk over a document stays one pass.
class RunningCount {
 public:
  RunningCount(std::string_view xml, std::string_view pattern) : xml_(xml), pattern_(pattern) {}
  std::size_t before(std::size_t pos) {
    for (;;) {
      if (next_ == std::string_view::npos) next_ = xml_.find(pattern_, searched_);
      // A match counts once it ends at or before pos; one that ends later waits in next_ for a
      // later call. With no match left, searched_ moves to the end, so that further calls have
      // nothing to scan.
      if (next_ == std::string_view::npos || next_ + pattern_.size() > pos) {
        if (next_ == std::string_view::npos) searched_ = xml_.size();
        return count_;
      }
      ++count_;
      searched_ = next_ + pattern_.size();
      next_ = std::string_view::npos;
    }
  }

 private:
  std::string_view xml_, pattern_;
  // next_ holds a match found but not yet counted, or npos when a search is due; searched_ is
  // where that search resumes.
  std::size_t searched_ = 0, count_ = 0, next_ = std::string_view::npos;
};

// The last entry for a paragraph wins: of two changes for paragraph 3, the second is applied. The
// pointer leads into `changes`, which must outlive it.
const Change* last_change(const std::vector<Change>& changes, std::size_t k) {
  const Change* found = nullptr;
  for (const Change& c : changes)
    if (c.paragraph == k) found = &c;
  return found;
}

// Both walks ask this before they look for a change, so a paragraph that is removed and changed
// counts as removed.
bool removed(const std::vector<std::size_t>& removes, std::size_t k) { return std::ranges::find(removes, k) != removes.end(); }

// Without a '>' the whole text is the tag, so its size is still a valid position in the model for
// the substr in apply_template_udf.
std::string_view start_tag_of(std::string_view p) {
  const std::size_t gt = p.find('>');
  return gt == std::string_view::npos ? p : p.substr(0, gt + 1);
}

// A self-closing start tag ("<w:p/>") opened, so that content can follow it.
std::string opened(std::string_view start_tag) {
  std::string tag(start_tag);
  if (tag.ends_with("/>")) {
    tag.erase(tag.size() - 2);
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    tag += '>';
  }
  return tag;
}

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  if (const std::size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

// The digit is the enumerator's own value, so the order of Alignment is part of what files
// contain; apply_template_udf also reads "3" back as justified.
char udf_alignment_digit(Alignment a) { return static_cast<char>('0' + static_cast<int>(a)); }

std::string_view word_alignment(Alignment a) {
  switch (a) {
    case Alignment::center: return "center";
    case Alignment::right: return "right";
    // Word's name for text justified at both margins.
    case Alignment::justify: return "both";
    case Alignment::left: break;
  }
  return "left";
}

std::string concatenated(const std::vector<Run>& runs) {
  std::string out;
  for (const Run& r : runs) out += r.text;
  return out;
}

// Both ends are clamped, so offsets from the file can't reach outside the text. With 10 units, 8
// to 15 gives the last two, and 12 to 3 gives nothing.
std::u16string_view slice(const std::u16string& text, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t n = text.size();
  from = std::min(from, n);
  to = std::min(std::max(to, from), n);
  return std::u16string_view(text).substr(from, to - from);
}

// The model paragraph copied with every startOffset moved by `delta` (never below 0).
void copy_shifted(std::string_view p, long long delta, std::string& out) {
  constexpr std::string_view key = "startOffset=\"";
  std::size_t pos = 0;
  for (std::size_t at = p.find(key); at != std::string_view::npos; at = p.find(key, pos)) {
    const std::size_t from = at + key.size();
    const std::size_t close = p.find('"', from);
    if (close == std::string_view::npos) break;
    // Copies through the opening quote; the closing quote goes with the next piece, because pos is
    // set to it. With delta -6, a startOffset of 10 is written as 4.
    out.append(p.substr(pos, from - pos));
    const auto v = petition::parse_unsigned(p.substr(from, close - from));
    // A number that does not parse, or is above half the range, counts as 0; this bound keeps
    // value + delta from overflowing.
    const long long value = v && *v <= static_cast<std::uint64_t>(INT64_MAX / 2) ? static_cast<long long>(*v) : 0;
    out += std::to_string(std::max(0LL, value + delta));
    pos = close;
  }
  out.append(p.substr(pos));
}

// The smallest startOffset and the largest end of the runs of a paragraph.
std::optional<std::pair<std::uint64_t, std::uint64_t>> run_range(std::string_view p) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  // Takes one tag at a time and counts it only if both its startOffset and its length parse. Runs
  // at 10 with length 5 and at 15 with length 7 give {10, 22}; no such run gives nullopt.
  for (std::size_t at = p.find('<'); at != std::string_view::npos;) {
    const std::size_t next = p.find('<', at + 1);
    const std::string_view piece = p.substr(at + 1, (next == std::string_view::npos ? p.size() : next) - at - 1);
    const auto offset = petition::parse_unsigned(attribute_value(piece, "startOffset").value_or(""));
    const auto length = petition::parse_unsigned(attribute_value(piece, "length").value_or(""));
    if (offset && length) {
      const std::uint64_t end = petition::saturating_add(*offset, *length);
      if (!range) range.emplace(*offset, end);
      else range = std::pair{std::min(range->first, *offset), std::max(range->second, end)};
    }
    at = next;
  }
  return range;
}

// Where a new child belongs inside properties written "<open>...</close>": before
// the first of the elements that the schema puts after it, else before the close.
std::size_t position_before(std::string_view props, std::initializer_list<std::string_view> later, std::string_view close) {
  // A missing close makes rfind answer npos, which min turns into the end of the text. The order
  // of `later` does not matter, since the smallest position wins.
  std::size_t at = std::min(props.rfind(close), props.size());
  for (std::string_view name : later) {
    const std::size_t p = props.find(name);
    if (p != std::string_view::npos && p < at) at = p;
  }
  return at;
}

// Past the leading children of a w:rPr that the schema puts before `what`.
std::size_t position_after_leading(std::string_view props, std::initializer_list<std::string_view> leading) {
  std::size_t at = props.find("<w:rPr>");
  if (at == std::string_view::npos) return props.size();
  at += 7;
  for (bool moved = true; moved;) {
    moved = false;
    for (std::string_view name : leading) {
      // The character after the name must end it, so that w:b does not step over w:bCs. The outer
      // loop repeats until no name matches, so the leading elements may stand in any order.
      if (props.substr(at).starts_with(name) && props.size() > at + name.size() &&
          (props[at + name.size()] == ' ' || props[at + name.size()] == '/' || props[at + name.size()] == '>')) {
        const std::size_t end = props.find("/>", at);
        if (end == std::string_view::npos) return at;
        at = end + 2;
        moved = true;
      }
    }
  }
  return at;
}

// The text without every self-closing element of that name ("<w:b/>", "<w:b w:val="0"/>").
std::string without_elements(std::string_view text, std::string_view open) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, pos)) {
    const std::size_t after = at + open.size();
    const std::size_t end = text.find("/>", after);
    // The match is copied, not cut, when the name goes on (w:b found in w:bCs), when no
    // self-closing end follows, or when a plain '>' comes first, because that end then belongs to
    // a later element.
    if (after >= text.size() || (text[after] != '/' && text[after] != ' ') || end == std::string_view::npos ||
        text.find('>', after) < end + 1) {
      out.append(text.substr(pos, after - pos));
      pos = after;
      continue;
    }
    out.append(text.substr(pos, at - pos));
    pos = end + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// The first element of that name in xml[from..to) as a whole, elements of the
// same name inside it (the old properties of a tracked change) included.
std::string_view first_element(std::string_view xml, std::string_view tag, std::size_t from, std::size_t to) {
  const auto spans = element_spans(xml, tag, from, to);
  // A self-closing element has no content to carry over, so it reads as absent.
  if (spans.empty() || is_self_closing(xml, spans.front())) return {};
  return xml.substr(spans.front().start, spans.front().end - spans.front().start);
}

// The paragraph properties of a Word paragraph for a paragraph written anew:
// without tracked property changes (their old properties would come back as
// current ones), and for an inserted paragraph without the section break, so
// that it does not end a section of its own.
std::string word_paragraph_properties(std::string_view p, bool inserted) {
  std::string props(first_element(p, "w:pPr", 0, p.size()));
  props = without_element_spans(without_element_spans(props, "w:pPrChange"), "w:rPrChange");
  if (inserted) props = without_element_spans(props, "w:sectPr");
  // Cleared to nothing, so that apply_template_docx sees that there are no properties and builds a
  // fresh w:pPr if it has an alignment to write.
  if (props == "<w:pPr></w:pPr>") props.clear();
  return props;
}

// Escapes for element content only. Quotes stay as they are, so the result must not be placed in
// an attribute value.
std::string word_text(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (const char c : piece) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Cuts the first occurrence, from the name through the closing quote, and leaves the space before
// it. A tag without the attribute, or with a value that is never closed, comes back unchanged.
std::string remove_attribute(std::string_view tag, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::string(tag);
  const std::size_t close = tag.find('"', at + key.size());
  if (close == std::string_view::npos) return std::string(tag);
  std::string out(tag.substr(0, at));
  out += tag.substr(close + 1);
  return out;
}

// True when more elements were opened than closed before pos, which also holds for nested ones.
// Each call counts the whole prefix again; the document walks below use RunningCount instead.
bool inside_element(std::string_view xml, std::size_t pos, std::string_view open, std::string_view close) noexcept {
  const std::string_view before = xml.substr(0, std::min(pos, xml.size()));
  return count_occurrences(before, open) > count_occurrences(before, close);
}

// A tag with no resolver, or with hvl-default, stays as it is; any other resolver is cut out and
// the remaining attributes are kept.
std::string strip_style_resolver(std::string_view tag) {
  const auto resolver = attribute_value(tag, "resolver");
  if (!resolver || *resolver == "hvl-default") return std::string(tag);
  return remove_attribute(tag, "resolver");
}

// Answers the runs and whether the text itself asks for right alignment; in that case the runs
// come from what right_aligned_text leaves of it.
std::pair<std::vector<Run>, bool> prepare_edit_text(std::string_view text) {
  std::string t = petition::xml_safe_text(text);
  replace_all(t, "→", "\t");
  // An XML reader folds CR LF and a lone CR into LF even inside CDATA, which
  // would move every later offset of a UDF: write line ends as LF.
  replace_all(t, "\r\n", "\n");
  // Must follow the CR LF replacement: done first, it would turn each CR LF into two line ends.
  replace_all(t, "\r", "\n");
  if (const auto rest = petition::right_aligned_text(t)) return {petition::parse_inline_emphasis(*rest, false), true};
  return {petition::parse_inline_emphasis(t, false), false};
}

// Builds one UDF paragraph in the look of `model` and appends its text to new_text. `offset` must
// equal new_text.size() at the call, because the startOffset values count on from it, in UTF-16
// units.
std::string apply_template_udf(std::string_view model, std::string_view text, std::optional<Alignment> align,
                               std::optional<bool> bold, std::size_t offset, std::u16string& new_text) {
  const std::string_view model_start = start_tag_of(model);
  std::string start = strip_style_resolver(opened(model_start));
  auto [runs, right] = prepare_edit_text(text);
  // Right alignment asked for in the text beats the argument; with neither, the model's own
  // alignment stays.
  const std::optional<Alignment> effective = right ? std::optional(Alignment::right) : align;
  if (effective) {
    // The old attribute goes first, because an attribute given twice in one tag is not well-formed
    // XML.
    start = remove_attribute(start, "Alignment");
    replace_first(start, "<paragraph", fmt::format("<paragraph Alignment=\"{}\"", udf_alignment_digit(*effective)));
  }
  // Tab stops that the model already has are kept; new ones are worked out only when it has none.
  if (!attribute_value(start, "TabSet")) {
    const bool justify = effective ? *effective == Alignment::justify : attribute_value(start, "Alignment") == "3";
    if (const auto tabs = petition::udf_tab_set(concatenated(runs), justify ? Alignment::justify : Alignment::left))
      replace_first(start, "<paragraph", fmt::format("<paragraph TabSet=\"{}\"", *tabs));
  }

  std::string tag = "content";
  const std::string_view rest = model.substr(model_start.size());
  // The first content element lends its attributes to all the new runs. Its closing slash is cut,
  // since each run below closes its own tag.
  if (const std::size_t at = rest.find("<content"); at != std::string_view::npos) {
    std::string_view t = rest.substr(at + 1);
    t = t.substr(0, t.find('>'));
    while (t.ends_with('/')) t.remove_suffix(1);
    tag = std::string(trim(t));
  } else if (const std::size_t field = rest.find("<field"); field != std::string_view::npos) {
    // A paragraph that is one UYAP field: its new content runs keep the
    // field's font, not the field itself.
    const std::string_view t = rest.substr(field, rest.find('>', field) - field);
    for (const char* name : {"family", "size"})
      if (const auto v = attribute_value(t, name)) tag += fmt::format(" {}=\"{}\"", name, *v);
  }
  tag = strip_style_resolver(tag);
  // startOffset and length describe the model's old text; each run writes its own below, and must
  // not find them in the tag already.
  for (const char* name : {"startOffset", "length", "foreground", "width", "height", "Alignment"})
    tag = remove_attribute(tag, name);
  const bool marked = text.find("**") != std::string_view::npos;
  // The model's boldness survives only when neither `bold` nor a ** mark decides it. In that case
  // run_bold is false below, yet the runs are bold if the model's tag says so.
  if (bold || marked) tag = remove_attribute(tag, "bold");
  // One italic or underlined run is enough to take both from the model's tag, so that only the
  // chosen runs show them. Without such a run the model's own emphasis covers the whole paragraph.
  if (std::ranges::any_of(runs, [](const Run& r) { return r.italic || r.underline; })) {
    tag = remove_attribute(tag, "italic");
    tag = remove_attribute(tag, "underline");
  }

  std::string out = start;
  // Even a paragraph without text owns one unit, its line end.
  if (runs.empty()) {
    new_text.push_back(u'\n');
    out += fmt::format("<{} startOffset=\"{}\" length=\"1\" />", tag, offset);
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    std::u16string units = petition::to_utf16(r.text);
    // The last run carries the paragraph's line end. Runs "ab" and "c" at offset 10 are written as
    // offset 10 with length 2 and offset 12 with length 2, and new_text grows by 4.
    if (i + 1 == runs.size()) units.push_back(u'\n');
    const bool run_bold = marked ? r.bold : bold.value_or(false);
    out += '<';
    out += tag;
    if (run_bold) out += " bold=\"true\"";
    if (r.italic) out += " italic=\"true\"";
    if (r.underline) out += " underline=\"true\"";
    out += fmt::format(" startOffset=\"{}\" length=\"{}\" />", offset, units.size());
    offset += units.size();
    new_text += units;
  }
  out += "</paragraph>";
  return out;
}

void build_inserted_paragraphs(const std::vector<Insert>& inserts, std::size_t n, std::string_view model,
                               std::u16string& new_text, std::string& out) {
  for (const Insert& ins : inserts) {
    // Inserts for the same place keep their order in the list. new_text.size() is read again for
    // each paragraph, so each starts where the one before ended.
    if (ins.after != n) continue;
    for (const auto& p : ins.paragraphs) out += apply_template_udf(model, p.text, p.align, p.bold, new_text.size(), new_text);
  }
}

// Grows two outputs side by side: `out` takes the paragraph markup, `text` the document text it
// points into. Whatever is added to one must be matched in the other, or all later offsets point
// at the wrong text.
Result<std::string> edit_udf_template(std::string_view template_bytes, const std::vector<Change>& changes,
                                      const std::vector<Insert>& inserts, const std::vector<std::size_t>& removes) {
  auto part = open_template_part(template_bytes, "content.xml");
  if (!part) return fail(part.error());
  const std::string_view xml = *part;
  // The text may run over several directly following CDATA sections.
  const auto document = petition::udf_document_text(xml);
  if (!document) return fail(std::string(kUdfNoText));
  const std::size_t text_from = document->begin;
  const std::size_t cdata_end = document->end;
  const std::u16string old = petition::to_utf16(document->text);
  // Searched for only behind the CDATA section, since the document's text may itself contain this
  // tag.
  const std::size_t list = xml.find("<elements", cdata_end + kCdataClose.size());
  if (list == std::string_view::npos) return fail(std::string(kUdfNoParagraphs));
  const std::size_t list_end = std::min(xml.find("</elements>", list), xml.size());

  std::u16string text;
  text.reserve(old.size() + 1024);
  std::string out;
  out.reserve(xml.size() + 4096);
  std::size_t last = list;
  // The end of the old text dealt with so far, whether it was copied, replaced or dropped.
  std::uint64_t prev = 0;
  RunningCount tables(xml, "<table"), tables_closed(xml, "</table>"), cells(xml, "<cell"), cells_closed(xml, "</cell>");
  const auto spans = element_spans(xml, "paragraph", list, list_end);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t k = i + 1;
    const Span s = spans[i];
    const std::string_view p = xml.substr(s.start, s.end - s.start);
    out.append(xml.substr(last, s.start - last));
    // Nothing precedes the first paragraph, so text inserted at the very start takes that
    // paragraph as its model.
    if (k == 1) build_inserted_paragraphs(inserts, 0, p, text, out);
    const auto range = run_range(p);
    // A paragraph without readable runs owns no text: its range is empty and lies at prev.
    const std::uint64_t lo = range ? range->first : prev;
    const std::uint64_t hi = range ? range->second : prev;
    if (prev < lo) text += slice(old, prev, lo);  // text that no paragraph covers stays
    const Change* change = last_change(changes, k);
    if (removed(removes, k)) {
      // RunningCount needs growing positions, which the walk gives because it takes the spans in
      // document order.
      const bool in_table = tables.before(s.start) > tables_closed.before(s.start);
      const bool in_cell = cells.before(s.start) > cells_closed.before(s.start);
      // A paragraph of a table or cell must stay: it is emptied instead.
      if (in_table || in_cell) out += apply_template_udf(p, "", std::nullopt, std::nullopt, text.size(), text);
    } else if (change) {
      out += apply_template_udf(p, change->text, change->align, change->bold, text.size(), text);
    } else {
      // The shift is worked out after the gap text was added. If paragraph 1 covered units 0 to 10
      // and now has 4, paragraph 2 gets 4 - 10 = -6, and its startOffset of 10 becomes 4.
      copy_shifted(p, static_cast<long long>(text.size()) - static_cast<long long>(std::min<std::uint64_t>(lo, INT64_MAX / 2)), out);
      text += slice(old, lo, hi);
    }
    // The larger end is kept, so that a paragraph pointing back to earlier text does not make
    // later text count as an uncovered gap and be copied twice.
    prev = std::max(prev, hi);
    last = s.end;
    // The model is the old paragraph as it stood, even if it was just changed or removed, so new
    // text can take over the look of what it replaces.
    build_inserted_paragraphs(inserts, k, p, text, out);
  }
  // Old text behind the last paragraph's range is kept as well.
  text += slice(old, prev, old.size());

  // A "]]>" of the text, also one formed where runs meet, is written across two
  // CDATA sections: the text itself, and so every offset, stays as assigned.
  const std::string written = petition::cdata_body(petition::from_utf16(text));
  std::string content;
  content.reserve(xml.size() + written.size() + out.size());
  content.append(xml.substr(0, text_from));
  content += written;
  content.append(xml.substr(cdata_end, list - cdata_end));
  content += out;
  // Without any paragraphs `last` is still the start of the list, `out` is empty, and this copies
  // the list unchanged.
  content.append(xml.substr(last));
  auto bytes = petition::write_zip_entries({{"content.xml", content}});
  if (!bytes) return fail(bytes.error());
  // The finished archive is checked, not just the XML, so the caller gets either a file that
  // passes or the reason.
  if (auto valid = petition::validate_udf(*bytes, false); !valid) return fail(valid.error());
  return bytes;
}

// Builds one Word paragraph with the model's paragraph properties and the character formatting of
// its first run. Text that yields no runs gives a paragraph with properties alone.
std::string apply_template_docx(std::string_view model, std::string_view text, std::optional<Alignment> align,
                                std::optional<bool> bold, bool inserted) {
  const std::string_view model_start = start_tag_of(model);
  std::string out = opened(model_start);
  std::string props = word_paragraph_properties(model, inserted);

  auto [runs, right] = prepare_edit_text(text);
  const std::optional<std::string_view> jc = right ? std::optional<std::string_view>("right")
                                             : align ? std::optional(word_alignment(*align))
                                                     : std::nullopt;
  if (jc) {
    const std::string element = fmt::format("<w:jc w:val=\"{}\"/>", *jc);
    // An existing alignment is replaced where it stands, which keeps the order of its neighbours.
    if (const std::size_t at = props.find("<w:jc "); at != std::string::npos) {
      const std::size_t end = props.find("/>", at);
      props.replace(at, end == std::string::npos ? props.size() - at : end + 2 - at, element);
    } else if (props.empty()) {
      props = "<w:pPr>" + element + "</w:pPr>";
    } else {
      // In the order the schema gives the paragraph properties.
      props.insert(position_before(props,
                                   {"<w:textDirection", "<w:textAlignment", "<w:textboxTightWrap", "<w:outlineLvl",
                                    "<w:divId", "<w:cnfStyle", "<w:rPr", "<w:sectPr", "<w:pPrChange"},
                                   "</w:pPr>"),
                   element);
    }
  }

  std::string model_run;
  if (const auto model_runs = element_spans(model, "w:r", 0, model.size()); !model_runs.empty())
    model_run = without_element_spans(first_element(model, "w:rPr", model_runs.front().start, model_runs.front().end),
                                      "w:rPrChange");
  // Boldness written with a value ("<w:b w:val="true"/>") counts and goes like "<w:b/>".
  const bool model_bold = model_run.find("<w:b/>") != std::string::npos ||
                          model_run.find("<w:b w:val=\"1\"") != std::string::npos ||
                          model_run.find("<w:b w:val=\"true\"") != std::string::npos;
  // Boldness is settled for each run below, so both bold elements leave the shared base; one left
  // behind would make every run bold.
  std::string base = without_elements(without_elements(model_run, "<w:b"), "<w:bCs");

  const bool marked = text.find("**") != std::string_view::npos;
  out += props;
  for (const Run& r : runs) {
    // Marks in the text decide first, then `bold`, and last the model's first run.
    const bool run_bold = marked ? r.bold : bold ? *bold : model_bold;
    std::string rpr = base;
    // The insertions below need a w:rPr to go into; a plain run without formatting gets none.
    if (rpr.empty() && (run_bold || r.italic || r.underline)) rpr = "<w:rPr></w:rPr>";
    // b before i, both after the style and font elements, as the schema orders them.
    if (r.italic) rpr.insert(position_after_leading(rpr, {"<w:rStyle", "<w:rFonts", "<w:b", "<w:bCs"}), "<w:i/>");
    // Inserted after w:i but placed before it, because only style and fonts are stepped over: an
    // empty w:rPr first takes w:i, then w:b in front of it.
    if (run_bold) rpr.insert(position_after_leading(rpr, {"<w:rStyle", "<w:rFonts"}), "<w:b/>");
    // The space after w:em in the list keeps w:emboss, which the schema puts before w:u, from
    // matching.
    if (r.underline)
      rpr.insert(position_before(rpr,
                                 {"<w:effect", "<w:bdr", "<w:shd", "<w:fitText", "<w:vertAlign", "<w:rtl", "<w:cs",
                                  "<w:em ", "<w:lang", "<w:eastAsianLayout", "<w:specVanish", "<w:oMath"},
                                 "</w:rPr>"),
                 "<w:u w:val=\"single\"/>");
    std::size_t line_start = 0;
    // Each line becomes a run of its own with the same formatting, and all but the first open with
    // a break. "a", tab, "b", LF, "c" gives one run with a, w:tab and b, then one with w:br and c.
    for (bool first = true;; first = false) {
      const std::size_t lf = r.text.find('\n', line_start);
      const std::string_view line = std::string_view(r.text).substr(line_start, (lf == std::string::npos ? r.text.size() : lf) - line_start);
      out += "<w:r>";
      out += rpr;
      if (!first) out += "<w:br/>";
      std::size_t piece_start = 0;
      for (bool first_piece = true;; first_piece = false) {
        const std::size_t tab = line.find('\t', piece_start);
        const std::string_view piece = line.substr(piece_start, (tab == std::string_view::npos ? line.size() : tab) - piece_start);
        if (!first_piece) out += "<w:tab/>";
        // Without xml:space Word drops spaces at the ends of a piece, for instance those between
        // two runs.
        if (!piece.empty()) out += "<w:t xml:space=\"preserve\">" + word_text(piece) + "</w:t>";
        if (tab == std::string_view::npos) break;
        piece_start = tab + 1;
      }
      out += "</w:r>";
      if (lf == std::string::npos) break;
      line_start = lf + 1;
    }
  }
  out += "</w:p>";
  return out;
}

Result<std::string> edit_docx_template(std::string_view template_bytes, const std::vector<Change>& changes,
                                       const std::vector<Insert>& inserts, const std::vector<std::size_t>& removes) {
  std::size_t h = 0;
  // Header paragraphs come first in the shared numbering but are not in this part. With h = 2 the
  // first body paragraph is number 3. If the template cannot be read here, h stays 0.
  if (const auto paragraphs = templates::read_template_bytes(template_bytes, "docx"))
    h = static_cast<std::size_t>(std::ranges::count_if(*paragraphs, [](const auto& p) { return p.header; }));
  auto part = open_template_part(template_bytes, "word/document.xml");
  if (!part) return fail(part.error());
  const std::string_view xml = *part;
  if (xml.find("<w:body") == std::string_view::npos) return fail(std::string(kWordNoBody));
  const auto spans = templates::docx_paragraph_spans(xml);

  std::string out;
  out.reserve(xml.size() + 4096);
  std::size_t last = 0;
  auto place_inserts = [&](std::size_t after, std::string_view model) {
    for (const Insert& ins : inserts)
      if (ins.after == after)
        for (const auto& p : ins.paragraphs) out += apply_template_docx(model, p.text, p.align, p.bold, true);
  };
  // Two spellings are counted, because a search for the bare prefix would also find w:tcPr.
  RunningCount cells(xml, "<w:tc>"), cells_with_attributes(xml, "<w:tc "), cells_closed(xml, "</w:tc>");
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t k = h + i + 1;
    const Span s = spans[i];
    const std::string_view p = xml.substr(s.start, s.end - s.start);
    out.append(xml.substr(last, s.start - last));
    // With h = 2, an insert after paragraph 2 lands here, before the first body paragraph.
    if (i == 0) place_inserts(h, p);
    if (removed(removes, k)) {
      const bool in_cell = cells.before(s.start) + cells_with_attributes.before(s.start) > cells_closed.before(s.start);
      // A table cell must keep a paragraph: it is emptied instead. A paragraph
      // that ends a section keeps its properties, and so the section's page setup.
      if (in_cell) {
        out += apply_template_docx(p, "", std::nullopt, std::nullopt, false);
      } else if (const std::string props = word_paragraph_properties(p, false);
                 !first_element(props, "w:sectPr", 0, props.size()).empty()) {
        // Only the runs go; the start tag and the properties with the section break stay.
        out += opened(start_tag_of(p));
        out += props;
        out += "</w:p>";
      }
    } else if (const Change* change = last_change(changes, k)) {
      out += apply_template_docx(p, change->text, change->align, change->bold, false);
    } else {
      out.append(p);
    }
    last = s.end;
    place_inserts(k, p);
  }
  out.append(xml.substr(last));
  // The rewrite works on text: whatever it makes of the user's markup must
  // still be a well-formed document, or no file comes back.
  if (pugi::xml_document parsed; !parsed.load_buffer(out.data(), out.size(), pugi::parse_default, pugi::encoding_utf8))
    return fail(std::string(kWordBroken));
  return rewrite_template_archive(template_bytes, out);
}

}  // namespace zelvo::template_edit
