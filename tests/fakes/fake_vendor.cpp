#include "fakes/fake_vendor.h"

#include <chrono>

namespace zelvo::testing {

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool FakeVendorService::authorised(const RawRequest& r, const std::string& token) const {
  auto h = r.header("Authorization");
  return h && *h == "Bearer " + token;
}

FakeVendorService::FakeVendorService() {
  auto& s = server_;

  s.on("POST", "/oauth/token", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    std::optional<std::string> code;
    for (const auto& [k, v] : form_decode(r.body))
      if (k == "code") code = v;
    if (!code || *code != auth_code) return ex.reply_json(400, R"({"error":"invalid_grant"})");
    ex.reply_json(200, dump_json(Json{{"access_token", access_token}, {"token_type", "Bearer"}}));
  });

  s.on("POST", "/api/desktop/token", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, access_token)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    auto body = parse_json(r.body);
    if (!body || !body->is_object() || !body->contains("device_id") || !body->contains("device_name"))
      return ex.reply_json(422, R"({"message":"Eksik alan."})");
    if (token_refusal) return ex.reply_json(409, dump_json(Json{{"message", *token_refusal}}));
    ex.reply_json(200, dump_json(Json{{"key", desktop_key}, {"user", profile}}));
  });

  s.on("GET", "/api/desktop/profile", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    ex.reply_json(200, dump_json(profile));
  });

  s.on("POST", "/api/desktop/web-link", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    ex.reply_json(200, dump_json(Json{{"url", web_link}}));
  });

  s.on("GET", "/api/desktop/documents/*", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    const std::string key = r.path.substr(std::string("/api/desktop/documents/").size());
    auto it = documents.find(key);
    if (it == documents.end()) return ex.reply_json(404, R"({"message":"Belge bulunamadı."})");
    ex.reply_json(200, dump_json(it->second));
  });

  s.on("GET", "/api/desktop/rules", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    Json list = Json::array();
    for (const auto& [slug, rule] : rules) list.push_back(rule);
    ex.reply_json(200, dump_json(Json{{"rules", list}}));
  });

  s.on("*", "/api/desktop/rules/*", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    const std::string slug = r.path.substr(std::string("/api/desktop/rules/").size());
    if (r.method == "DELETE") {
      rules.erase(slug);
      return ex.reply(204);
    }
    if (r.method != "PUT") return ex.reply(405);
    auto body = parse_json(r.body);
    if (!body || !body->is_object()) return ex.reply_json(422, R"({"message":"Geçersiz kural."})");
    Json rule = *body;
    rule["slug"] = slug;
    rule["updated_ts"] = now_seconds();
    rules[slug] = rule;
    ex.reply_json(200, dump_json(Json{{"rule", rule}, {"kept", false}}));
  });

  s.on("*", "/api/desktop/firm", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    if (r.method == "PUT") {
      auto body = parse_json(r.body);
      if (!body || !body->is_object()) return ex.reply_json(422, R"({"message":"Geçersiz büro bilgisi."})");
      firm = body->contains("firm") ? (*body)["firm"] : *body;
      firm_updated_ts = now_seconds();
    } else if (r.method != "GET") {
      return ex.reply(405);
    }
    ex.reply_json(200, dump_json(Json{{"firm", firm}, {"updated_ts", firm_updated_ts}}));
  });

  s.on("POST", "/mcp", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    ex.reply_json(501, R"({"message":"Araştırma sunucusu bu sahte serviste yok."})");
  });

  s.on("GET", "/desktop/latest.json", [this](const RawRequest&, Exchange& ex) {
    std::lock_guard l(m_);
    ex.reply_json(200, dump_json(latest_release));
  });

  add_account_routes();
}

}  // namespace zelvo::testing
