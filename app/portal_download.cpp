#include "portal_download.h"

namespace zelvo::app {

namespace {

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<PortalDownload> download_portal_document(uyap::UyapClient& client, const std::string& path,
                                                const http::Pairs& query) {
  const auto failed = [&](const uyap::UyapError& error) -> Result<PortalDownload> {
    if (error.kind == uyap::UyapError::Kind::SessionLost) client.logged_in = false;
    return fail(uyap::uyap_error_message(error, client.hosts));
  };
  if (!client.has_session()) return failed(uyap::UyapError::session_lost());
  http::Request request = uyap::build_uyap_request(client, http::Method::get, path);
  request.query(query);
  auto reply = uyap::uyap_paced_send(client, request);
  if (!reply) return failed(reply.error());
  const std::string type = reply->header("Content-Type").value_or("");
  const bool readable = visible_ascii(type);
  if ((readable && ascii_lower(type).find("text/html") != std::string::npos) || !reply->is_success())
    return failed(uyap::uyap_page_error(client, reply->status, uyap::reply_text(*reply), "Evrak indirilemedi"));
  return PortalDownload{std::move(reply->body), readable && !type.empty() ? type : "application/octet-stream"};
}

Result<std::string> file_portal_download(const std::optional<std::string>& download_dir, const std::string& source,
                                         const documents::DocumentLabel& label, const PortalDownload& file) {
  return documents::store_downloaded_document(download_dir, source, label,
                                              documents::DownloadedFile{file.bytes, file.content_type});
}

}  // namespace zelvo::app
