// Rule proposals in AI answers: blocks opened by "```kural" holding one JSON
// object {kural, konu, uygula, her_zaman, metin} (or the same five values as an array).
#include "base/text.h"
#include "rules/rules.h"

namespace zelvo::rules {

namespace {

constexpr std::string_view rule_fence = "```kural";
constexpr std::string_view closing_fence = "```";

struct Raw {
  std::optional<std::string> kural;
  std::string konu;
  Json uygula;
  bool her_zaman = false;
  std::string metin;
};

// The fields of one block; nullopt when a required one is missing or any has the wrong type.
std::optional<Raw> read_raw(const Json* kural, const Json* konu, const Json* uygula, const Json* her_zaman,
                            const Json* metin) {
  Raw raw;
  if (kural && !kural->is_null()) {
    if (!kural->is_string()) return std::nullopt;
    raw.kural = kural->get<std::string>();
  }
  if (!konu || !konu->is_string()) return std::nullopt;
  raw.konu = konu->get<std::string>();
  if (uygula) raw.uygula = *uygula;
  if (her_zaman) {
    if (!her_zaman->is_boolean()) return std::nullopt;
    raw.her_zaman = her_zaman->get<bool>();
  }
  if (!metin || !metin->is_string()) return std::nullopt;
  raw.metin = metin->get<std::string>();
  return raw;
}

std::optional<Raw> parse_raw(std::string_view block) {
  auto parsed = parse_json_strict(block);
  if (!parsed) return std::nullopt;
  const Json& v = *parsed;
  if (v.is_object()) {
    auto field = [&](const char* key) -> const Json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    return read_raw(field("kural"), field("konu"), field("uygula"), field("her_zaman"), field("metin"));
  }
  if (v.is_array() && v.size() == 5) return read_raw(&v[0], &v[1], &v[2], &v[3], &v[4]);
  return std::nullopt;
}

std::vector<std::string> triggers_of(const Json& uygula) {
  std::vector<std::string> out;
  auto add = [&](std::string_view chunk) {
    chunk = trim(chunk);
    if (!chunk.empty()) out.emplace_back(chunk);
  };
  if (uygula.is_string()) {
    const std::string& s = uygula.get_ref<const std::string&>();
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = s.find(',', start);
      add(std::string_view(s).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (uygula.is_array()) {
    for (const Json& e : uygula) {
      if (e.is_string()) add(e.get_ref<const std::string&>());
    }
  }
  return out;
}

std::optional<Proposal> proposal_from_block(std::string_view chunk) {
  const std::size_t close = chunk.find(closing_fence);
  const std::string_view block = trim(close == std::string_view::npos ? chunk : chunk.substr(0, close));
  auto raw = parse_raw(block);
  if (!raw) return std::nullopt;
  Proposal p;
  if (raw->kural) {
    const std::string_view slug = trim(*raw->kural);
    if (!slug.empty() && is_plain_slug(slug)) p.slug = std::string(slug);
  }
  p.topic = std::string(trim(raw->konu));
  p.body = std::string(trim(raw->metin));
  if (p.topic.empty() || p.body.empty()) return std::nullopt;
  p.applies_to = triggers_of(raw->uygula);
  p.always = raw->her_zaman;
  return p;
}

}  // namespace

std::vector<Proposal> rule_suggestions(std::string_view answer) {
  std::vector<Proposal> out;
  std::size_t fence = answer.find(rule_fence);
  while (fence != std::string_view::npos) {
    const std::size_t start = fence + rule_fence.size();
    const std::size_t next = answer.find(rule_fence, start);
    const std::string_view chunk =
        answer.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (auto p = proposal_from_block(chunk)) out.push_back(std::move(*p));
    fence = next;
  }
  return out;
}

}  // namespace zelvo::rules
