// The keyword search's hits and the document reader of the vendor service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace zelvo::archive {

// The research tools whose text answer is a list of hits.
inline constexpr std::string_view search_tools[] = {
    "search_decisions", "search_legislation", "search_constitutional_court", "search_institution_decisions"};
bool is_search_tool(std::string_view name);  // exact, case-sensitive

struct ArchiveHit {
  std::string title;
  std::string id_key;  // "document_id" or "id"
  std::string id;
  std::string source;
  std::string excerpt;

  bool operator==(const ArchiveHit&) const = default;
};

struct ResearchHits {
  std::string summary;  // the lines before the first hit, joined with single spaces
  std::vector<ArchiveHit> hits;
};

// Reads a research tool's text answer: numbered lines ("12. title") open hits,
// "document_id: …" / "id: …" lines name them (" · source: " splits off the
// source), "link: " lines are dropped, other lines join the summary or the
// hit's excerpt. Hits without an identifier are left out. Never fails.
ResearchHits parse_research_hits(std::string_view text);

// {summary, hits: [{title, id_key, id, source, excerpt}]}.
Json research_hits_json(const ResearchHits& hits);

// One document for the interface's reader, as the service sends it.
struct Reader {
  std::string title;
  std::string html;
  std::string anchor;
  std::uint32_t marks = 0;
  std::string markdown;
};

// {title, html, anchor, marks, markdown}.
Json reader_json(const Reader& reader);
// The five fields, each present and of its type; other keys are ignored.
Result<Reader> reader_from_json(const Json& value);

inline constexpr std::string_view document_groups[] = {"decisions", "legislation", "institutions"};

struct DocumentQuery {
  std::string base_url;  // the service's base address
  std::string key;       // the desktop key
  std::string group;
  std::string id;
  std::optional<std::string> terms;
  std::optional<std::string> madde;
  std::optional<std::string> context;
};

// An identifier as one path segment: unreserved characters and sub-delims stay,
// every other byte (also "%") becomes %XX.
std::string encode_path_segment(std::string_view text);

// GET {base}/api/desktop/documents/{group}/{id}?terms=…&madde=…&context=… with
// the key. Refuses an unknown group or an unusable identifier with
// "Geçersiz belge." before anything is sent.
Result<Reader> fetch_document(const http::Client& http, const DocumentQuery& query);

}  // namespace zelvo::archive
