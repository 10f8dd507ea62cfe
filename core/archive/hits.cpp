/*
 * Splits a text answer into lines in one forward pass and sorts them into a summary and a list of
 * hits, which research_hits_json then turns into JSON. The only state carried between lines is the
 * result itself: while no hit exists, text goes to the summary, and afterwards to the last hit in
 * the list. Because an identifier comes after its title, hits are judged complete only once the
 * whole text is read.
 */
#include "archive/archive.h"

#include "base/text.h"

namespace zelvo::archive {

namespace {

void append_spaced(std::string& to, std::string_view piece) {
  if (!to.empty()) to += ' ';
  to += piece;
}

// "12. title": the title after the first ". ", when only ASCII digits (at least
// one) stand before it. The ". " is looked for in the line itself, so that
// "12. " with nothing after it opens a hit with an empty title.
std::optional<std::string_view> numbered_title(std::string_view line, std::string_view t) {
  // t must be a view into line, since lead is the distance between their pointers. For "12. Karar"
  // the ". " is found at 2, so dot is 2 and the title starts at 4; "12. " is trimmed to "12.",
  // where dot + 2 = 4 passes the size 3 and the title is empty.
  if (line.empty() || line.front() == ' ' || t.empty()) return std::nullopt;
  const std::size_t lead = static_cast<std::size_t>(t.data() - line.data());
  const auto found = line.find(". ", lead);
  if (found == std::string_view::npos || found == lead || found >= lead + t.size()) return std::nullopt;
  const std::size_t dot = found - lead;
  for (std::size_t i = 0; i < dot; ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  return dot + 2 <= t.size() ? t.substr(dot + 2) : std::string_view();
}

constexpr std::string_view source_separator = " \xC2\xB7 source: ";

}  // namespace

bool is_search_tool(std::string_view name) {
  for (auto tool : search_tools)
    if (tool == name) return true;
  return false;
}

ResearchHits parse_research_hits(std::string_view text) {
  ResearchHits out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    const std::string_view t = trim(line);
    if (!t.empty()) {
      if (const auto title = numbered_title(line, t)) {
        out.hits.emplace_back();
        out.hits.back().title = std::string(*title);
      } else if (out.hits.empty()) {
        append_spaced(out.summary, t);
      } else {
        ArchiveHit& hit = out.hits.back();
        std::string_view rest;
        std::string_view key;
        // Only the first identifier line is taken; once id is set, a later "id: " line counts as
        // excerpt text.
        if (t.starts_with("link: ")) {
          // a link to the document on the web: not shown
        } else if (hit.id.empty() && (t.starts_with("document_id: ") || t.starts_with("id: "))) {
          key = t.starts_with("document_id: ") ? "document_id" : "id";
          rest = t.substr(key.size() + 2);
          const auto sep = rest.find(source_separator);
          hit.id_key = std::string(key);
          if (sep == std::string_view::npos) {
            hit.id = std::string(trim(rest));
          } else {
            hit.id = std::string(trim(rest.substr(0, sep)));
            hit.source = std::string(trim(rest.substr(sep + source_separator.size())));
          }
        } else {
          append_spaced(hit.excerpt, t);
        }
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Dropping a hit earlier would let its remaining lines fall into the hit before it.
  std::erase_if(out.hits, [](const ArchiveHit& h) { return h.id.empty(); });
  return out;
}

Json research_hits_json(const ResearchHits& hits) {
  Json list = Json::array();
  for (const auto& h : hits.hits) {
    Json item = Json::object();
    item["title"] = h.title;
    item["id_key"] = h.id_key;
    item["id"] = h.id;
    item["source"] = h.source;
    item["excerpt"] = h.excerpt;
    list.push_back(std::move(item));
  }
  Json out = Json::object();
  out["summary"] = hits.summary;
  out["hits"] = std::move(list);
  return out;
}

}  // namespace zelvo::archive
