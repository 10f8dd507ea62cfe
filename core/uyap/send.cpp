// Paced exchanges with the portal, the JSON calls with their one re-login,
// and the sentences of every failure.

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "base/url.h"
#include "uyap/internal.h"
#include "uyap/uyap.h"

namespace zelvo::uyap {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Whole seconds of a wait, rounded down, at least 1.
std::uint64_t whole_seconds(steady_clock::duration wait) {
  const auto ms = std::chrono::duration_cast<milliseconds>(wait).count();
  return std::max<std::uint64_t>(1, ms > 0 ? static_cast<std::uint64_t>(ms) / 1000 : 0);
}

// The host of an address, for the human-check sentence.
std::string host_of(const std::string& address) { return url_part(address, UrlPart::host).value_or(address); }

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

const Clock& clock_of(const UyapClient& client) { return client.clock ? *client.clock : zelvo::clock(); }

std::uint64_t draw(const UyapClient& client, std::uint64_t low, std::uint64_t high) {
  if (low >= high) return low;
  const std::uint64_t drawn = client.random ? client.random(low, high) : random_ms(low, high);
  return std::clamp(drawn, low, high);
}

bool is_header_text(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::string ascii_lowered(std::string_view value) {
  std::string out(value);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::uint64_t random_ms(std::uint64_t low, std::uint64_t high) {
  if (low >= high) return low;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(low, high)(generator);
}

std::string uyap_unreachable_error(const http::Failure& failure) {
  return fmt::format("UYAP'a ulaşılamadı: {}", http::transport_error_text(failure));
}

std::string esign_transport_error(const http::Failure& failure, const UyapHosts& hosts) {
  if (failure.kind == http::Failure::Kind::connect)
    return fmt::format(
        "Adalet E-İmza uygulamasına bağlanılamadı. Uygulamanın kurulu ve açık olduğundan emin olun: {}",
        hosts.esign_page_url);
  return fmt::format("e-İmza uygulaması yanıt vermedi: {}", http::transport_error_text(failure));
}

std::string uyap_error_message(const UyapError& error, const UyapHosts& hosts) {
  switch (error.kind) {
    case UyapError::Kind::SessionLost: return std::string(session_ended_sentence);
    case UyapError::Kind::Blocked:
      return fmt::format(
          "UYAP, erişimi geçici olarak kısıtladı (insan kullanımına uygun olmayan etkinlik). Hesabınızı korumak için "
          "{} saniye bekleyip tekrar deneyin.",
          error.seconds);
    case UyapError::Kind::HumanCheck:
      return fmt::format(
          "UYAP insan doğrulaması istiyor. {} adresini tarayıcınızda açıp doğrulamayı tamamlayın, sonra tekrar "
          "deneyin.",
          host_of(hosts.portal_base));
    case UyapError::Kind::Message: return error.text;
  }
  return error.text;
}

UyapError uyap_page_error(UyapClient& client, int status, std::string_view text, std::string_view what) {
  switch (classify_uyap_response(text, client.hosts)) {
    case ReplyClass::SessionLost: return UyapError::session_lost();
    case ReplyClass::HumanCheck: return UyapError::human_check();
    case ReplyClass::Restricted: {
      const auto wait = milliseconds(UyapClient::block_wait_ms + draw(client, 0, UyapClient::jitter_ms));
      client.blocked_until = clock_of(client).steady() + wait;
      client.recent_downloads.clear();
      return UyapError::blocked(whole_seconds(wait));
    }
    case ReplyClass::Ordinary: break;
  }
  if (!is_success(status)) return UyapError::message(fmt::format("{} (HTTP {}).", what, status));
  return UyapError::message(fmt::format("UYAP beklenmeyen bir yanıt verdi: {}", page_excerpt(text)));
}

Result<void> uyap_relogin(UyapClient& client) {
  if (!client.credentials) {
    client.logged_in = false;
    return fail(std::string(session_ended_sentence));
  }
  const Credentials credentials = *client.credentials;
  if (client.relogin && client.relogin(client, credentials)) return {};
  client.credentials.reset();
  return fail(std::string(session_ended_sentence));
}

UyapResult<void> pace_before_send(UyapClient& client) {
  const Clock& clock = clock_of(client);
  if (client.blocked_until) {
    const auto now = clock.steady();
    if (*client.blocked_until > now) return std::unexpected(UyapError::blocked(whole_seconds(*client.blocked_until - now)));
  }
  if (client.last_request) {
    const auto gap = milliseconds(draw(client, UyapClient::pace_min_ms, UyapClient::pace_max_ms));
    const auto since = clock.steady() - *client.last_request;
    if (since < gap) clock.sleep_for(gap - since, {});
  }
  return {};
}

UyapResult<http::Response> uyap_paced_send(UyapClient& client, const http::Request& request) {
  if (auto paced = pace_before_send(client); !paced) return std::unexpected(std::move(paced.error()));
  auto reply = client.http_client.send(request);
  client.last_request = clock_of(client).steady();
  if (!reply) return std::unexpected(UyapError::message(uyap_unreachable_error(reply.error())));
  store_response_cookies(client, *reply);
  if ((reply->status >= 300 && reply->status <= 399) || reply->status == 401)
    return std::unexpected(UyapError::session_lost());
  return std::move(*reply);
}

Result<std::string> uyap_send(UyapClient& client, const http::Request& request) {
  const auto failed = [&](const UyapError& error) {
    if (error.kind == UyapError::Kind::SessionLost) client.logged_in = false;
    return fail(uyap_error_message(error, client.hosts));
  };
  if (!client.has_session()) return fail(std::string(session_ended_sentence));
  auto reply = uyap_paced_send(client, request);
  if (!reply) return failed(reply.error());
  if (!is_success(reply->status))
    return failed(UyapError::message(fmt::format("UYAP isteği başarısız (HTTP {}).", reply->status)));
  std::string text = reply_text(*reply);
  switch (classify_uyap_response(text, client.hosts)) {
    case ReplyClass::HumanCheck:
    case ReplyClass::Restricted: return failed(uyap_page_error(client, 200, text, "UYAP isteği başarısız"));
    default: break;
  }
  if (is_edevlet_login_page(text, client.hosts)) return failed(UyapError::session_lost());
  return text;
}

UyapResult<Json> uyap_send_json(UyapClient& client, const http::Request& request) {
  constexpr std::string_view what = "UYAP isteği başarısız";
  auto reply = uyap_paced_send(client, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::string text = reply_text(*reply);
  if (!is_success(reply->status)) return std::unexpected(uyap_page_error(client, reply->status, text, what));
  auto value = parse_json(text);
  if (!value) return std::unexpected(uyap_page_error(client, reply->status, text, what));
  return std::move(*value);
}

UyapResult<Json> uyap_call_json_once(UyapClient& client, std::string_view path, const Json& body) {
  if (!client.has_session()) return std::unexpected(UyapError::message(std::string(login_first_sentence)));
  http::Request request = with_xhr_headers(build_uyap_request(client, http::Method::post, path));
  request.json(body);
  auto value = uyap_send_json(client, request);
  if (!value) return value;
  if (auto error = envelope_error(client, *value)) return std::unexpected(std::move(*error));
  return value;
}

std::optional<UyapError> envelope_error(const UyapClient& client, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto type = value.find("type");
  const bool envelope = value.contains("error") || (type != value.end() && *type == "error");
  if (!envelope) return std::nullopt;
  for (const char* member : {"error", "message", "error_message"}) {
    const auto it = value.find(member);
    if (it == value.end() || !it->is_string()) continue;
    const std::string text = it->get<std::string>();
    if (classify_uyap_response(text, client.hosts) == ReplyClass::SessionLost) return UyapError::session_lost();
    return UyapError::message(fmt::format("UYAP: {}", text));
  }
  return UyapError::message("UYAP: işlem başarısız.");
}

Result<Json> uyap_call_json(UyapClient& client, std::string_view path, const Json& body) {
  auto value = uyap_call_json_once(client, path, body);
  if (value) return std::move(*value);
  if (value.error().kind != UyapError::Kind::SessionLost) return fail(uyap_error_message(value.error(), client.hosts));
  if (auto relogged = uyap_relogin(client); !relogged) return fail(relogged.error());
  auto again = uyap_call_json_once(client, path, body);
  if (again) return std::move(*again);
  return fail(uyap_error_message(again.error(), client.hosts));
}

}  // namespace zelvo::uyap
