// The lawyer's cases in the lawyer portal: the case search with its filter,
// the court lists, the high courts' chambers and chamber files, and the
// sections of one case with the proceedings cache.
//
// Every request goes through uyap_call_json (pacing, the silent re-login, the
// sentences of portal failures); the caller holds the client's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "uyap/uyap.h"

namespace zelvo::uyap {

// ---- the case search ----

struct PersonParty {
  std::optional<std::string> tckn;
  std::optional<std::string> first;
  std::optional<std::string> last;
};

struct InstitutionParty {
  std::optional<std::string> name;
  std::optional<std::string> mersis;
  std::optional<std::string> tax_number;
};

using PartyFilter = std::variant<PersonParty, InstitutionParty>;

// The search form's filter as the interface sends it (strings untrimmed).
struct CaseFilter {
  std::string category;   // yargı türü, one or two digits
  std::string unit_type;  // yargı birimi, four digits
  std::optional<std::string> court_id;
  std::optional<std::uint32_t> year;
  std::optional<std::uint32_t> number;
  std::optional<std::string> opened_from;  // dd.mm.yyyy
  std::optional<std::string> opened_to;
  std::optional<std::uint8_t> state;  // 0 open, any other closed, none both
  std::optional<PartyFilter> party;
};

inline constexpr std::string_view search_path = "search_phrase_detayli.ajx";
inline constexpr std::string_view party_search_path = "search_phrase_taraf_detayli.ajx";
inline constexpr std::string_view courts_path = "avukat_mahkemeleri_sorgula.ajx";
inline constexpr std::size_t search_page_size = 500;

// Reads the `filter` argument strictly: a missing required member, an unknown
// party `kind`, a text where a number belongs or a number out of range is the
// reason in the command layer's wording. Other members are ignored.
Result<CaseFilter> read_case_filter(const Json& value);

// The value trimmed of white space at both ends; none when absent or empty after trimming.
std::optional<std::string> trimmed_opt(const std::optional<std::string>& value);
// True when the length lies between lowest and highest and every character is an ASCII digit.
bool is_digits_len(std::string_view text, std::size_t lowest, std::size_t highest);

// The search form's rules in their order; the first broken one is the sentence.
Result<void> validate_case_filter(const CaseFilter& filter);

// One search request: its path and body.
struct SearchRequest {
  std::string_view path;
  Json body;
};

// The requests of a valid filter, open cases first when both states are asked.
std::vector<SearchRequest> search_requests(const CaseFilter& filter);

// The rows of one search reply, appended to `rows`.
void append_search_rows(const Json& reply, Json& rows);

// Validates, then searches: the rows of every state in request order. The
// first failed request ends it and its rows are dropped.
Result<Json> uyap_search(UyapClient& client, const CaseFilter& filter);

// The courts with the lawyer's open (or closed) cases: the portal's reply unchanged.
Result<Json> uyap_courts(UyapClient& client, const std::string& category, const std::string& unit_type, bool closed);

// ---- the high courts ----

inline constexpr std::string_view unknown_high_court_sentence = "Bilinmeyen yüksek mahkeme.";

struct HighCourt {
  std::string_view chambers_path;
  std::string_view files_path;
  std::string_view chamber_member;
};

// "yargitay" or "danistay", exactly; none for anything else.
std::optional<HighCourt> high_court(std::string_view court);

// The records of a reply: its elements, or those of its member `value`.
std::vector<Json> reply_records(const Json& reply);

// A chamber {id, name, count}, or none when the record has no unit id.
std::optional<Json> parse_court_unit(const Json& record);
// A high-court case row in the search rows' shape, or none without a file id.
std::optional<Json> normalize_high_court_file(const Json& record);

Result<Json> uyap_chambers(UyapClient& client, std::string_view court);
Result<Json> uyap_chamber_files(UyapClient& client, std::string_view court, const std::string& chamber);

// ---- one case ----

inline constexpr std::string_view case_session_ended_sentence = "UYAP oturumu sona erdi.";
inline constexpr std::string_view proceedings_hourly_sentence =
    "UYAP safahatı her dosya için saatte bir kez veriyor; bu dosyanın safahatı yakın zamanda başka bir yerden (UYAP "
    "portalı ya da başka bir uygulama) sorgulanmış. Bir saat sonra tekrar deneyin.";
inline constexpr std::string_view sections_path = "dosya_islem_turleri_sorgula_brd.ajx";
inline constexpr std::string_view proceedings_path = "dosya_safahat_bilgileri_brd.ajx";

// The section names of a sections reply: texts split at ",", trimmed, each
// once in the order first seen; the three defaults when none results.
std::vector<std::string> case_sections(const Json& reply);
std::vector<std::string> default_case_sections();

// The record {parts, errors, one member per filled section}. `court` is
// "yargitay" or "danistay" for a high court's case.
Result<Json> uyap_case(UyapClient& client, const std::string& case_id, const std::optional<std::string>& court);

}  // namespace zelvo::uyap
