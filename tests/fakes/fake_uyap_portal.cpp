#include "fakes/fake_uyap_portal.h"

#include <algorithm>
#include <utility>

#include "fakes/fake_esign.h"

namespace zelvo::testing {

PortalReply PortalReply::json(std::string body, int status) {
  return typed(std::move(body), "application/json;charset=UTF-8", status);
}

PortalReply PortalReply::html(std::string body, int status) {
  return typed(std::move(body), "text/html;charset=UTF-8", status);
}

PortalReply PortalReply::typed(std::string body, std::string content_type, int status) {
  return PortalReply{status, std::move(body), {{"Content-Type", std::move(content_type)}}};
}

PortalReply& PortalReply::set_cookie(std::string value) {
  headers.emplace_back("Set-Cookie", std::move(value));
  return *this;
}

FakeUyapPortal::FakeUyapPortal() : accepted_signature_(FakeEsign::signature) {
  server_.on("*", "/*", [this](const RawRequest& request, Exchange& exchange) {
    PortalReply reply{404, "bulunamadı", {{"Content-Type", "text/plain;charset=UTF-8"}}};
    {
      std::lock_guard lock(m_);
      const auto it = scripts_.find(request.path);
      if (it != scripts_.end() && !it->second.empty()) {
        std::size_t& used = used_[request.path];
        reply = it->second[std::min(used, it->second.size() - 1)];
        ++used;
      } else if (auto login = login_reply(request)) {
        reply = std::move(*login);
      }
    }
    exchange.reply(reply.status, reply.body, reply.headers);
  });
}

void FakeUyapPortal::script(std::string path, std::vector<PortalReply> replies) {
  std::lock_guard lock(m_);
  used_[path] = 0;
  scripts_[std::move(path)] = std::move(replies);
}

std::optional<PortalReply> FakeUyapPortal::login_reply(const RawRequest& request) {
  const std::string cookie = request.header("Cookie").value_or("");
  const bool in_session = !session_.empty() && cookie.find("UYAP_OTURUM=" + session_) != std::string::npos;
  if (request.method == "GET" && request.path == "/web1.uyap") {
    const bool accepted = request.query_param("signature") == accepted_signature_ &&
                          !request.query_param("txId").value_or("").empty();
    PortalReply reply = PortalReply::json(accepted ? R"({"success":true})" : R"({"success":false})");
    if (accepted)
      reply.set_cookie("JSESSIONID=" + cookie_prefix_ + "imza-" + std::to_string(sessions_ + 1) + "; Path=/; HttpOnly");
    return reply;
  }
  if (request.method == "POST" && request.path == "/login.uyap") {
    PortalReply reply = PortalReply::html("", login_status_);
    session_ = cookie_prefix_ + "oturum-" + std::to_string(++sessions_);
    reply.set_cookie("UYAP_OTURUM=" + session_ + "; Path=/; HttpOnly");
    if (login_status_ >= 400) session_.clear();
    return reply;
  }
  if (request.method == "POST" && request.path == "/kullanici_bilgileri.uyap")
    return PortalReply::json(in_session ? dump_json(user()) : R"({"error":"NoSessionObject"})");
  if (request.method == "POST" && request.path == "/kill_session.uyap") {
    if (in_session) session_.clear();
    return PortalReply::json("{}");
  }
  return std::nullopt;
}

void FakeUyapPortal::set_accepted_signature(std::string signature) {
  std::lock_guard lock(m_);
  accepted_signature_ = std::move(signature);
}

void FakeUyapPortal::set_login_status(int status) {
  std::lock_guard lock(m_);
  login_status_ = status;
}

void FakeUyapPortal::drop_session() {
  std::lock_guard lock(m_);
  session_.clear();
}

bool FakeUyapPortal::session_open() const {
  std::lock_guard lock(m_);
  return !session_.empty();
}

std::string FakeUyapPortal::session_cookie() const {
  std::lock_guard lock(m_);
  return session_.empty() ? std::string() : "UYAP_OTURUM=" + session_;
}

Json FakeUyapPortal::user() { return Json{{"adi", "Ayşe"}, {"soyadi", "Yılmaz"}, {"avukatId", 4711}}; }

std::vector<RawRequest> FakeUyapPortal::requests_to(std::string_view path) const {
  std::vector<RawRequest> out;
  for (auto& r : server_.requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

}  // namespace zelvo::testing
