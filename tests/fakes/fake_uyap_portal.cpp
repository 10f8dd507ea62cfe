#include "fakes/fake_uyap_portal.h"

#include <algorithm>
#include <utility>

#include "fakes/fake_esign.h"
#include "fakes/fake_uets.h"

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

std::string document_bytes(std::uint64_t from, std::size_t count) { return attachment_bytes(from, count); }

FakeUyapPortal::FakeUyapPortal() : accepted_signature_(FakeEsign::signature) {
  server_.on("*", "/*", [this](const RawRequest& request, Exchange& exchange) {
    PortalReply reply{404, "bulunamadı", {{"Content-Type", "text/plain;charset=UTF-8"}}};
    std::optional<PortalDocument> document;
    {
      std::lock_guard lock(m_);
      const auto it = scripts_.find(request.path);
      if (it != scripts_.end() && !it->second.empty()) {
        std::size_t& used = used_[request.path];
        reply = it->second[std::min(used, it->second.size() - 1)];
        ++used;
      } else if (auto login = login_reply(request)) {
        reply = std::move(*login);
      } else if (request.path == "/get_evrak_mimeType_brd.ajx") {
        const auto body = parse_json(request.body).value_or(Json::object());
        const auto id = body.is_object() && body.contains("evrakId") && body["evrakId"].is_string()
                            ? body["evrakId"].get<std::string>()
                            : std::string();
        if (const auto d = documents_.find(id); d != documents_.end()) {
          Json answer = Json::object();
          if (d->second.mime_type) answer["mimeType"] = *d->second.mime_type;
          reply = PortalReply::json(answer.dump());
        }
      } else if (request.path == "/download_document_brd.uyap") {
        if (const auto d = documents_.find(request.query_param("evrakId").value_or("")); d != documents_.end())
          document = d->second;
      } else if (const auto d = path_documents_.find(request.path); d != path_documents_.end()) {
        document = d->second;
      }
    }
    if (document) return serve_document(*document, exchange);
    exchange.reply(reply.status, reply.body, reply.headers);
  });
}

void FakeUyapPortal::serve_document(const PortalDocument& document, Exchange& exchange) {
  HeaderList headers;
  if (document.content_type) headers.emplace_back("Content-Type", *document.content_type);
  exchange.begin_chunked(200, headers);
  const std::uint64_t size = document.bytes ? document.bytes->size() : document.size;
  const std::uint64_t stop_at = std::min(size, document.close_after.value_or(size));
  const std::size_t chunk = std::max<std::size_t>(document.chunk_size, 1);
  std::string buffer;
  for (std::uint64_t at = 0; at < stop_at;) {
    if (exchange.stopping()) return exchange.close();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, stop_at - at));
    if (document.bytes) buffer.assign(*document.bytes, at, n);
    else buffer = document_bytes(at, n);
    if (!exchange.chunk(buffer)) return;
    at += n;
  }
  if (stop_at < size) return exchange.close();
  exchange.end_chunked();
}

void FakeUyapPortal::set_document(std::string document_id, PortalDocument document) {
  std::lock_guard lock(m_);
  documents_[std::move(document_id)] = std::move(document);
}

void FakeUyapPortal::set_path_document(std::string path, PortalDocument document) {
  std::lock_guard lock(m_);
  path_documents_[std::move(path)] = std::move(document);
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
