/*
 * Runs the HTTP exchanges that turn an authorization code into a usable sign-in. exchange_code
 * trades the code for an access token, request_desktop_key trades that token for the desktop key
 * and profile, and fetch_profile later reads the profile with the key alone. Each of them
 * separates a request that failed or was refused from a reply that cannot be decoded, and wraps
 * either in its own sentence.
 */
#include <fmt/format.h>

#include "auth/auth.h"

namespace zelvo::auth {

namespace {

// Paths are appended with a leading "/", so a base ending in "/" or "//" still gives one slash.
std::string trimmed(std::string_view base) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string status_text(int status) {
  const std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

// A body that is not JSON, or lacks what the record needs, reads as a failure
// to decode the body; the missing key is not named.
constexpr std::string_view body_undecodable = "yanıt gövdesi çözümlenemedi";

std::optional<Json> json_body(const http::Response& response) {
  // The parser's reason is dropped here, since the callers report the fixed body_undecodable text.
  auto parsed = parse_json_strict(response.body, StrictOptions{.reject_duplicate_keys = false});
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::string describe_failure(const http::Failure& failure) {
  switch (failure.kind) {
    case http::Failure::Kind::status:
      return fmt::format("HTTP {}", status_text(failure.status));
    case http::Failure::Kind::body:
      return std::string(body_undecodable);
    default:
      return http::transport_error_text(failure);
  }
}

Result<std::string> exchange_code(const http::Client& client, std::string_view base, std::string_view client_id,
                                  std::string_view redirect_uri, std::string_view verifier, std::string_view code) {
  auto request = http::Request::post(trimmed(base) + "/oauth/token");
  // OAuth has the server compare redirect_uri with the one from the authorize address and hash the
  // verifier against the challenge, so both must be the values of that same sign-in.
  request.form({{"grant_type", "authorization_code"},
                {"client_id", std::string(client_id)},
                {"redirect_uri", std::string(redirect_uri)},
                {"code_verifier", std::string(verifier)},
                {"code", std::string(code)}});
  auto sent = client.send(request);
  if (!sent) return fail(fmt::format("Erişim belirteci alınamadı: {}", describe_failure(sent.error())));
  // A reply with an error status still counts as sent; require_success turns it into a failure of
  // its own.
  auto accepted = http::require_success(std::move(*sent));
  if (!accepted) return fail(fmt::format("Erişim belirteci alınamadı: {}", describe_failure(accepted.error())));
  auto body = json_body(*accepted);
  if (!body || !body->is_object() || !body->contains("access_token") || !(*body)["access_token"].is_string())
    return fail(fmt::format("Erişim belirteci yanıtı okunamadı: {}", body_undecodable));
  return (*body)["access_token"].get<std::string>();
}

Result<DesktopToken> request_desktop_key(const http::Client& client, std::string_view base, std::string_view access_token,
                                         std::string_view device_id, std::string_view device_name) {
  auto request = http::Request::post(trimmed(base) + "/api/desktop/token");
  request.bearer(access_token).header("Accept", "application/json");
  request.json(Json{{"device_id", std::string(device_id)}, {"device_name", std::string(device_name)}});
  auto sent = client.send(request);
  if (!sent) return fail(fmt::format("Masaüstü anahtarı alınamadı: {}", describe_failure(sent.error())));
  const http::Response& response = *sent;
  // Decoded before the status is looked at because a 409 refusal and a success both need it; a
  // body that does not parse is no failure yet.
  auto body = json_body(response);
  if (!response.is_success()) {
    if (response.status == 409 && body && body->is_object()) {
      auto message = body->find("message");
      if (message != body->end() && message->is_string()) return fail(message->get<std::string>());
    }
    return fail(fmt::format("Masaüstü anahtarı alınamadı (HTTP {}).", status_text(response.status)));
  }
  const std::string unreadable = fmt::format("Masaüstü anahtarı yanıtı okunamadı: {}", body_undecodable);
  if (!body || !body->is_object()) return fail(unreadable);
  auto key = body->find("key");
  auto user = body->find("user");
  if (key == body->end() || !key->is_string() || user == body->end()) return fail(unreadable);
  // A key without a usable profile is refused too, so a returned DesktopToken always holds both.
  auto profile = profile_from_json(*user);
  if (!profile) return fail(unreadable);
  return DesktopToken{key->get<std::string>(), std::move(*profile)};
}

Result<std::optional<Profile>> fetch_profile(const http::Client& client, std::string_view base, std::string_view key) {
  auto request = http::Request::get(trimmed(base) + "/api/desktop/profile");
  request.bearer(key).header("Accept", "application/json");
  auto sent = client.send(request);
  if (!sent) return fail(fmt::format("Profil bilgisi alınamadı: {}", describe_failure(sent.error())));
  // Must come before require_success, which would turn these statuses into errors. The result has
  // two layers: an error says nothing about the key, while a successful empty optional means it
  // was refused.
  if (sent->status == 401 || sent->status == 403) return std::optional<Profile>{};
  auto accepted = http::require_success(std::move(*sent));
  if (!accepted) return fail(fmt::format("Profil bilgisi alınamadı: {}", describe_failure(accepted.error())));
  auto profile = parse_profile(accepted->body);
  if (!profile) return fail(fmt::format("Profil yanıtı okunamadı: {}", body_undecodable));
  return std::optional<Profile>{std::move(*profile)};
}

}  // namespace zelvo::auth
