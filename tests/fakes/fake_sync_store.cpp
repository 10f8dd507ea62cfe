#include "fakes/fake_sync_store.h"

#include <thread>

namespace zelvo::testing {

namespace {

constexpr std::string_view rules_prefix = "/api/desktop/rules/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_sync_path(const std::string& path) {
  return path == "/api/desktop/rules" || path.starts_with(rules_prefix) || path == "/api/desktop/firm";
}

// "@1700000000" → 1700000000.
std::optional<std::int64_t> client_time(const Json& body) {
  auto it = body.find("updated_at");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  const std::string& t = it->get_ref<const std::string&>();
  if (t.size() < 2 || t[0] != '@') return std::nullopt;
  try {
    return std::stoll(t.substr(1));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Json FakeSyncStore::rule_record(const std::string& slug, const std::string& topic,
                                const std::vector<std::string>& applies_to, bool always, const std::string& body,
                                std::int64_t updated_ts, bool deleted) {
  return Json{{"slug", slug},   {"topic", topic},           {"applies_to", applies_to}, {"always", always},
              {"body", body},   {"updated_ts", updated_ts}, {"deleted", deleted}};
}

std::vector<RawRequest> FakeSyncStore::requests(std::size_t from) const {
  std::vector<RawRequest> out;
  const auto all = vendor_.server().requests();
  for (std::size_t i = from; i < all.size(); ++i)
    if (is_sync_path(all[i].path)) out.push_back(all[i]);
  return out;
}

std::vector<std::string> FakeSyncStore::calls(std::size_t from) const {
  std::vector<std::string> out;
  for (const RawRequest& r : requests(from)) out.push_back(r.method + " " + r.target);
  return out;
}

// The key check, then any scripted delay or refusal. False when answered.
bool FakeSyncStore::admit(const RawRequest& r, Exchange& ex) {
  std::string key;
  {
    auto l = vendor_.lock();
    key = vendor_.desktop_key;
  }
  auto auth = r.header("Authorization");
  if (!auth || *auth != "Bearer " + key) {
    ex.reply_json(401, R"({"message":"Yetkisiz."})");
    return false;
  }
  const std::string name = r.method + " " + r.path;
  std::optional<std::chrono::milliseconds> wait;
  std::optional<int> status;
  {
    std::lock_guard l(m_);
    if (auto it = delay.find(name); it != delay.end()) wait = it->second;
    if (auto it = refuse.find(name); it != refuse.end()) status = it->second;
  }
  if (wait) ex.pause(*wait);
  if (status) {
    ex.reply_json(*status, R"({"message":"Sunucu hatası."})");
    return false;
  }
  return true;
}

FakeSyncStore::FakeSyncStore(FakeVendorService& vendor) : vendor_(vendor) {
  auto& s = vendor.server();

  s.on("GET", "/api/desktop/rules", [this](const RawRequest& r, Exchange& ex) {
    if (!admit(r, ex)) return;
    std::lock_guard l(m_);
    Json list = Json::array();
    for (const auto& [slug, rule] : rules) list.push_back(rule);
    ex.reply_json(200, dump_json(Json{{"rules", list}}));
  });

  s.on("*", std::string(rules_prefix) + "*", [this](const RawRequest& r, Exchange& ex) {
    if (!admit(r, ex)) return;
    std::lock_guard l(m_);
    const std::string slug = percent_decode(std::string_view(r.path).substr(rules_prefix.size()));
    if (r.method == "DELETE") {
      auto it = rules.find(slug);
      if (it == rules.end()) return ex.reply_json(404, R"({"message":"Kural bulunamadı."})");
      it->second["deleted"] = true;
      it->second["updated_ts"] = stamp();
      return ex.reply(204);
    }
    if (r.method != "PUT") return ex.reply(405);
    auto body = parse_json(r.body);
    const auto when = body && body->is_object() ? client_time(*body) : std::nullopt;
    const auto is = [&](const char* key, bool (Json::*kind)() const noexcept) {
      auto f = body->find(key);
      return f != body->end() && ((*f).*kind)();
    };
    if (!when || !is("topic", &Json::is_string) || !is("applies_to", &Json::is_array) ||
        !is("always", &Json::is_boolean) || !is("body", &Json::is_string))
      return ex.reply_json(422, R"({"message":"Geçersiz kural."})");
    for (const Json& t : (*body)["applies_to"])
      if (!t.is_string()) return ex.reply_json(422, R"({"message":"Geçersiz kural."})");
    if (auto other = answer_as.find(slug); other != answer_as.end() && rules.contains(other->second))
      return ex.reply_json(200, dump_json(Json{{"rule", rules.at(other->second)}, {"kept", "server"}}));
    auto it = rules.find(slug);
    const bool newer_here = it != rules.end() && it->second["updated_ts"].get<std::int64_t>() > *when;
    if (it != rules.end() && (keep_server.contains(slug) || newer_here))
      return ex.reply_json(200, dump_json(Json{{"rule", it->second}, {"kept", "server"}}));
    Json record = rule_record(slug, (*body)["topic"].get<std::string>(),
                              (*body)["applies_to"].get<std::vector<std::string>>(), (*body)["always"].get<bool>(),
                              (*body)["body"].get<std::string>(), stamp());
    rules[slug] = record;
    ex.reply_json(200, dump_json(Json{{"rule", record}, {"kept", "client"}}));
  });

  s.on("*", "/api/desktop/firm", [this](const RawRequest& r, Exchange& ex) {
    if (!admit(r, ex)) return;
    std::lock_guard l(m_);
    if (r.method == "PUT") {
      auto body = parse_json(r.body);
      if (!body || !body->is_object() || !client_time(*body))
        return ex.reply_json(422, R"({"message":"Geçersiz büro bilgisi."})");
      Json stored = *body;
      stored.erase("updated_at");
      firm = stored;
      firm_ts = stamp();
    } else if (r.method != "GET") {
      return ex.reply(405);
    }
    ex.reply_json(200, dump_json(Json{{"firm", firm}, {"updated_ts", firm_ts ? Json(*firm_ts) : Json(nullptr)}}));
  });
}

}  // namespace zelvo::testing
