// The case search, the court and chamber lists, and the sections of one case.
#include "uyap/cases.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "uyap/internal.h"

namespace zelvo::uyap {

namespace {

// ---- reading the filter ----

const Json* member_of(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Result<std::string> required_text(const Json& record, std::string_view key) {
  const Json* v = member_of(record, key);
  if (!v) return fail(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return fail(wrong_type(*v, "a string", ContainerWords::sequence_and_map));
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& record, std::string_view key) {
  const Json* v = member_of(record, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(wrong_type(*v, "a string or null", ContainerWords::sequence_and_map));
  return std::optional<std::string>(v->get<std::string>());
}

// A whole number up to `highest`, named `kind` ("u32", "u8") in the reason.
Result<std::optional<std::uint64_t>> optional_number(const Json& record, std::string_view key, std::uint64_t highest,
                                                     std::string_view kind) {
  const Json* v = member_of(record, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  if (!v->is_number_integer()) return fail(wrong_type(*v, kind, ContainerWords::sequence_and_map));
  if (is_whole_unsigned(*v)) {
    const auto n = v->get<std::uint64_t>();
    if (n <= highest) return std::optional<std::uint64_t>(n);
  }
  return fail(fmt::format("invalid value: {}, expected {}", shown_value(*v), kind));
}

Result<PartyFilter> read_party(const Json& value) {
  if (!value.is_object())
    return fail(wrong_type(value, "internally tagged enum PartyFilter", ContainerWords::sequence_and_map));
  const Json* kind = member_of(value, "kind");
  if (!kind) return fail("missing field `kind`");
  if (!kind->is_string()) return fail(wrong_type(*kind, "variant identifier", ContainerWords::sequence_and_map));
  const std::string& name = kind->get_ref<const std::string&>();
  const auto texts = [&value](const char* a, const char* b, const char* c)
      -> Result<std::array<std::optional<std::string>, 3>> {
    std::array<std::optional<std::string>, 3> out;
    const char* keys[] = {a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
      auto t = optional_text(value, keys[i]);
      if (!t) return fail(t.error());
      out[i] = std::move(*t);
    }
    return out;
  };
  if (name == "person") {
    auto t = texts("tckn", "first", "last");
    if (!t) return fail(t.error());
    return PersonParty{std::move((*t)[0]), std::move((*t)[1]), std::move((*t)[2])};
  }
  if (name == "institution") {
    auto t = texts("name", "mersis", "tax_number");
    if (!t) return fail(t.error());
    return InstitutionParty{std::move((*t)[0]), std::move((*t)[1]), std::move((*t)[2])};
  }
  return fail(fmt::format("unknown variant `{}`, expected `person` or `institution`", name));
}

// ---- validation ----

bool is_date(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dot = i == 2 || i == 5;
    if (dot ? text[i] != '.' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

Result<void> validate_person(const PersonParty& p) {
  const auto tckn = trimmed_opt(p.tckn), first = trimmed_opt(p.first), last = trimmed_opt(p.last);
  if (tckn && !is_digits_len(*tckn, 11, 11)) return fail("T.C. kimlik numarası 11 haneli olmalı.");
  if (!tckn && !first && !last) return fail("Kişi için T.C. kimlik numarasını ya da adı ve soyadı girin.");
  if (first.has_value() != last.has_value()) return fail("Ad ile birlikte soyadı da girin.");
  return {};
}

Result<void> validate_institution(const InstitutionParty& p) {
  const auto name = trimmed_opt(p.name), mersis = trimmed_opt(p.mersis), tax = trimmed_opt(p.tax_number);
  if (name && char_count(*name) < 2) return fail("Kurum adı en az 2 harf olmalı.");
  if (!name && !mersis && !tax) return fail("Kurum için kurum adını, MERSİS ya da vergi numarasını girin.");
  if (mersis && !is_digits_len(*mersis, 16, 16)) return fail("MERSİS numarası 16 haneli olmalı.");
  if (tax && !is_digits_len(*tax, 10, 11)) return fail("Vergi numarası 10 haneli olmalı.");
  return {};
}

void put_present(Json& body, const char* key, const std::optional<std::string>& value) {
  if (auto v = trimmed_opt(value)) body[key] = std::move(*v);
}

// ---- high courts ----

// The text of an id: a string's own characters, any other value's JSON text;
// double quotes at both ends removed.
std::string id_text(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : dump_json(value);
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

std::string normalized_space(std::string_view text) {
  std::string out;
  std::string piece;
  std::size_t at = 0;
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = decode_utf8(text, at);
    if (is_white_space(c)) flush();
    else piece.append(text.substr(start, at - start));
  }
  flush();
  return out;
}

// The number in the last parentheses of "Name (12)".
std::optional<std::uint32_t> chamber_count(const Json* text) {
  if (!text || !text->is_string()) return std::nullopt;
  std::string_view s = text->get_ref<const std::string&>();
  const auto open = s.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  s = s.substr(open + 1);
  while (!s.empty() && s.back() == ')') s.remove_suffix(1);
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The first of the members that is present and not null; null when none is.
Json first_of(const Json& g, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = member_of(g, key);
    if (v && !v->is_null()) return *v;
  }
  return nullptr;
}

Result<Json> rows_of_records(const Json& reply, std::optional<Json> (*read)(const Json&)) {
  Json out = Json::array();
  for (const Json& record : reply_records(reply))
    if (auto row = read(record)) out.push_back(std::move(*row));
  return out;
}

// ---- one case ----

std::string_view details_path(const std::optional<std::string>& court) {
  if (court == "yargitay") return "yargitayDosyaAyrintiBilgileri_brd.ajx";
  if (court == "danistay") return "danistayDosyaAyrintiBilgileri_brd.ajx";
  return "dosyaAyrintiBilgileri_brd.ajx";
}

Result<Json> proceedings(UyapClient& client, const std::string& case_id) {
  const auto now = clock_of(client).steady();
  const auto cached = client.proceedings_cache.find(case_id);
  if (cached != client.proceedings_cache.end() && now - cached->second.first < std::chrono::seconds(3600))
    return cached->second.second;
  auto reply = uyap_call_json(client, proceedings_path, Json{{"dosyaId", case_id}});
  if (reply) {
    client.proceedings_cache.insert_or_assign(case_id, std::pair{clock_of(client).steady(), *reply});
    return reply;
  }
  if (reply.error().find("60 dakika") == std::string::npos) return reply;
  const auto kept = client.proceedings_cache.find(case_id);
  if (kept != client.proceedings_cache.end()) return kept->second.second;
  return fail(std::string(proceedings_hourly_sentence));
}

}  // namespace

// ---- the case search ----

Result<CaseFilter> read_case_filter(const Json& value) {
  if (!value.is_object()) return fail(wrong_type(value, "struct CaseFilter", ContainerWords::sequence_and_map));
  CaseFilter filter;
  auto category = required_text(value, "category");
  if (!category) return fail(category.error());
  auto unit_type = required_text(value, "unit_type");
  if (!unit_type) return fail(unit_type.error());
  auto court_id = optional_text(value, "court_id");
  if (!court_id) return fail(court_id.error());
  auto year = optional_number(value, "year", std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!year) return fail(year.error());
  auto number = optional_number(value, "number", std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return fail(number.error());
  auto from = optional_text(value, "opened_from");
  if (!from) return fail(from.error());
  auto to = optional_text(value, "opened_to");
  if (!to) return fail(to.error());
  auto state = optional_number(value, "state", std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!state) return fail(state.error());
  filter.category = std::move(*category);
  filter.unit_type = std::move(*unit_type);
  filter.court_id = std::move(*court_id);
  if (*year) filter.year = static_cast<std::uint32_t>(**year);
  if (*number) filter.number = static_cast<std::uint32_t>(**number);
  filter.opened_from = std::move(*from);
  filter.opened_to = std::move(*to);
  if (*state) filter.state = static_cast<std::uint8_t>(**state);
  if (const Json* party = member_of(value, "party"); party && !party->is_null()) {
    auto read = read_party(*party);
    if (!read) return fail(read.error());
    filter.party = std::move(*read);
  }
  return filter;
}

std::optional<std::string> trimmed_opt(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_digits_len(std::string_view text, std::size_t lowest, std::size_t highest) {
  if (text.size() < lowest || text.size() > highest) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> validate_case_filter(const CaseFilter& filter) {
  if (!is_digits_len(filter.category, 1, 2) || !is_digits_len(filter.unit_type, 4, 4))
    return fail("Yargı türü ve yargı birimi seçin.");
  for (const auto* date : {&filter.opened_from, &filter.opened_to}) {
    const auto t = trimmed_opt(*date);
    if (t && !is_date(*t)) return fail(fmt::format("Tarih gün.ay.yıl biçiminde olmalı: {}", *t));
  }
  if (filter.number && !filter.year) return fail("Esas numarasıyla birlikte yılı da girin.");
  if (filter.party) {
    if (const auto* person = std::get_if<PersonParty>(&*filter.party)) return validate_person(*person);
    return validate_institution(std::get<InstitutionParty>(*filter.party));
  }
  return {};
}

std::vector<SearchRequest> search_requests(const CaseFilter& filter) {
  std::vector<int> states;
  if (!filter.state) states = {0, 1};
  else states = {*filter.state == 0 ? 0 : 1};
  std::vector<SearchRequest> out;
  for (const int state : states) {
    Json body = Json::object();
    body["birimId"] = trimmed_opt(filter.court_id).value_or(std::string());
    body["birimTuru2"] = filter.unit_type;
    body["birimTuru3"] = filter.category;
    body["dosyaDurumKod"] = state;
    body["pageNumber"] = 1;
    body["pageSize"] = search_page_size;
    if (filter.year) body["dosyaYil"] = *filter.year;
    if (filter.number) body["dosyaSira"] = *filter.number;
    put_present(body, "dosyaAcilisTarihiStart", filter.opened_from);
    put_present(body, "dosyaAcilisTarihiEnd", filter.opened_to);
    if (filter.party) {
      if (const auto* person = std::get_if<PersonParty>(&*filter.party)) {
        body["tarafTuru"] = 0;
        put_present(body, "tcKimlikNo", person->tckn);
        put_present(body, "adi", person->first);
        put_present(body, "soyadi", person->last);
      } else {
        const auto& institution = std::get<InstitutionParty>(*filter.party);
        body["tarafTuru"] = 1;
        put_present(body, "kurumAdi", institution.name);
        put_present(body, "mersisNo", institution.mersis);
        put_present(body, "vergiNo", institution.tax_number);
      }
    }
    out.push_back({filter.party ? party_search_path : search_path, std::move(body)});
  }
  return out;
}

void append_search_rows(const Json& reply, Json& rows) {
  if (!reply.is_array()) return;
  if (!reply.empty() && reply.front().is_array()) {
    for (const Json& row : reply.front()) rows.push_back(row);
    return;
  }
  for (const Json& row : reply)
    if (row.is_object()) rows.push_back(row);
}

Result<Json> uyap_search(UyapClient& client, const CaseFilter& filter) {
  if (auto valid = validate_case_filter(filter); !valid) return fail(valid.error());
  Json rows = Json::array();
  for (const auto& request : search_requests(filter)) {
    auto reply = uyap_call_json(client, request.path, request.body);
    if (!reply) return fail(reply.error());
    append_search_rows(*reply, rows);
  }
  return rows;
}

Result<Json> uyap_courts(UyapClient& client, const std::string& category, const std::string& unit_type, bool closed) {
  return uyap_call_json(client, courts_path,
                        Json{{"yargiTuru", category}, {"yargiBirimi", unit_type}, {"dosyaKapaliMi", closed}});
}

// ---- the high courts ----

std::optional<HighCourt> high_court(std::string_view court) {
  if (court == "yargitay") return HighCourt{"getYargitayDaireleri.ajx", "getYargitayDosyalar_brd.ajx", "yargitayDairesi"};
  if (court == "danistay")
    return HighCourt{"avukatDanistayDaireSorgula.ajx", "avukatDanistayDosyaSorgula.ajx", "danistayDairesi"};
  return std::nullopt;
}

std::vector<Json> reply_records(const Json& reply) {
  if (reply.is_array()) return {reply.begin(), reply.end()};
  if (const Json* value = member_of(reply, "value"); value && value->is_array()) return {value->begin(), value->end()};
  return {};
}

std::optional<Json> parse_court_unit(const Json& record) {
  const Json* inner = member_of(record, "birimDVO");
  const Json& source = inner ? *inner : record;
  const Json* id = member_of(source, "birimId");
  if (!id) return std::nullopt;
  const Json* name = member_of(source, "birimAdi");
  const auto count = chamber_count(member_of(record, "birimAdiVeDosyaSayisi"));
  Json chamber = Json::object();
  chamber["id"] = id_text(*id);
  chamber["name"] = name && name->is_string() ? normalized_space(name->get_ref<const std::string&>()) : std::string();
  chamber["count"] = count ? Json(*count) : Json(nullptr);
  return chamber;
}

std::optional<Json> normalize_high_court_file(const Json& record) {
  const Json* wrapped = member_of(record, "yargitaySorguDosyaDetayDVO");
  const Json& g = wrapped ? *wrapped : record;
  const Json* id = member_of(g, "dosyaId");
  if (!id) return std::nullopt;
  Json row = Json::object();
  row["dosyaId"] = id_text(*id);
  const Json* unit = member_of(g, "birimDVO");
  const Json* unit_name = unit ? member_of(*unit, "birimAdi") : nullptr;
  row["birimAdi"] = unit_name ? *unit_name : first_of(g, {"birimAdi", "daireAdi"});
  row["dosyaNo"] = first_of(g, {"esasNo", "dosyaNo", "teblignameNo"});
  row["dosyaTur"] = first_of(g, {"dosyaTurAciklama", "dosyaTurKodAciklama", "dosyaTur"});
  row["dosyaDurum"] = first_of(g, {"dosyaDurumu", "dosyaDurum"});
  row["dosyaAcilisTarihi"] = first_of(g, {"gelisTarihi", "dosyaAcilisTarihi", "savcilikTarihi"});
  std::string local;
  for (const char* key : {"mahkemeBirimAdi", "mahkemeEsasNo"}) {
    const Json* v = member_of(g, key);
    if (!v || !v->is_string()) continue;
    if (!local.empty()) local += ' ';
    local += v->get_ref<const std::string&>();
  }
  row["yerelMahkeme"] = std::move(local);
  return row;
}

Result<Json> uyap_chambers(UyapClient& client, std::string_view court) {
  const auto high = high_court(court);
  if (!high) return fail(std::string(unknown_high_court_sentence));
  auto reply = uyap_call_json(client, high->chambers_path, Json::object());
  if (!reply) return fail(reply.error());
  return rows_of_records(*reply, parse_court_unit);
}

Result<Json> uyap_chamber_files(UyapClient& client, std::string_view court, const std::string& chamber) {
  const auto high = high_court(court);
  if (!high) return fail(std::string(unknown_high_court_sentence));
  auto reply = uyap_call_json(client, high->files_path, Json{{std::string(high->chamber_member), chamber}});
  if (!reply) return fail(reply.error());
  return rows_of_records(*reply, normalize_high_court_file);
}

// ---- one case ----

std::vector<std::string> default_case_sections() {
  return {"taraf_bilgileri", "safahat_bilgileri", "evrak_bilgileri"};
}

std::vector<std::string> case_sections(const Json& reply) {
  std::vector<std::string> texts;
  if (reply.is_string()) texts.push_back(reply.get<std::string>());
  if (reply.is_array() || reply.is_object())
    for (const Json& v : reply)
      if (v.is_string()) texts.push_back(v.get<std::string>());
  std::vector<std::string> names;
  for (const std::string& text : texts) {
    std::string_view rest = text;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view piece = trim(rest.substr(0, comma));
      if (!piece.empty() && std::find(names.begin(), names.end(), piece) == names.end()) names.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (names.empty()) return default_case_sections();
  return names;
}

Result<Json> uyap_case(UyapClient& client, const std::string& case_id, const std::optional<std::string>& court) {
  const Json id_body{{"dosyaId", case_id}};
  auto listed = uyap_call_json(client, sections_path, id_body);
  const std::vector<std::string> parts = listed ? case_sections(*listed) : default_case_sections();
  if (!client.has_session()) return fail(std::string(case_session_ended_sentence));

  Json record = Json::object();
  record["parts"] = parts;
  record["errors"] = Json::object();
  for (const std::string& section : parts) {
    Result<Json> value = fail(std::string());
    if (section == "ayrinti_bilgileri") value = uyap_call_json(client, details_path(court), id_body);
    else if (section == "taraf_bilgileri") value = uyap_call_json(client, "dosya_taraf_bilgileri_brd.ajx", id_body);
    else if (section == "evrak_bilgileri")
      value = uyap_call_json(client, "list_dosya_evraklar.ajx", Json{{"dosyaId", case_id}, {"pageNumber", 1}});
    else if (section == "tahsilat_reddiyat_bilgileri")
      value = uyap_call_json(client, "dosya_tahsilat_reddiyat_bilgileri_brd.ajx", id_body);
    else if (section == "safahat_bilgileri") value = proceedings(client, case_id);
    else continue;
    if (value) record[section] = std::move(*value);
    else record["errors"][section] = value.error();
    if (!client.has_session()) {
      const Json& errors = record["errors"];
      if (errors.contains(section)) return fail(errors[section].get<std::string>());
      return fail(std::string(case_session_ended_sentence));
    }
  }
  return record;
}

}  // namespace zelvo::uyap
