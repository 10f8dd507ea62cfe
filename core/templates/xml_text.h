// Text operations on template XML. Templates are read and edited as text
// (substring search, no XML parser), so that every byte the edit does not touch
// is copied as the user's program wrote it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::templates {

// One element of the text: [start, end) in bytes.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// The elements named `tag` in xml[from..to), in document order. A "<" + tag
// counts only when a space, "/", ">" or the end of the range follows it. An
// element ends at its "/>" when self-closing, else after its own closing tag
// (elements of the same name nested inside it are passed over, so they are not
// found separately), or at `to` when it is never closed.
std::vector<Span> element_spans(std::string_view xml, std::string_view tag, std::size_t from, std::size_t to);

// The text without every element named `tag` (as element_spans finds them).
std::string without_element_spans(std::string_view xml, std::string_view tag);

// True when the element at `span` is written self-closing ("<w:p/>").
bool is_self_closing(std::string_view xml, Span span) noexcept;

// The value of name="..." in a tag's text (first occurrence, found as text).
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view name) noexcept;

// The number of occurrences of `pattern` in the text.
std::size_t count_occurrences(std::string_view text, std::string_view pattern) noexcept;

}  // namespace zelvo::templates
