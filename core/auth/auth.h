// Signing in to the vendor's service: the OAuth 2.0 authorization-code flow
// with PKCE through the system browser and a loopback redirect, the desktop
// key and profile exchange, the device identity, and the profile refresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace zelvo::auth {

// The signed-in user's profile as the service returns it.
struct Profile {
  std::string name;
  bool operator==(const Profile&) const = default;
};

// One JSON object whose `name` is a string; other keys are ignored; nothing
// but white space may follow it.
Result<Profile> parse_profile(std::string_view text);
Result<Profile> profile_from_json(const Json& value);
// {"name":…}, compact.
Json profile_json(const Profile& profile);
std::string write_profile_json(const Profile& profile);

// Letters and digits, each one uniform pick of the 62 from the system's secure generator.
std::string random_alnum(std::size_t count);

struct PkcePair {
  std::string verifier;   // 64 letters and digits
  std::string challenge;  // base64url (no padding) of SHA-256 of the verifier: 43 characters
};
std::string pkce_challenge(std::string_view verifier);
PkcePair pkce_pair();
// 32 letters and digits.
std::string oauth_state();

// ZELVO_CLIENT_ID when set and valid UTF-8 (also when empty), else the built-in identifier.
std::string oauth_client_id();
std::string_view built_in_client_id();

// base (trailing "/" removed) + "/oauth/authorize" with the pairs response_type,
// client_id, redirect_uri, code_challenge, code_challenge_method=S256, state and
// an empty scope, form-encoded. "Giriş adresi oluşturulamadı: {}" when the
// address does not parse.
Result<std::string> oauth_authorize_url(std::string_view base, std::string_view client_id, std::string_view redirect_uri,
                                        std::string_view challenge, std::string_view state);

// The first query parameter of that name, form-decoded ("+" is a space).
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// Runs a program found on PATH with an empty standard input; its standard
// output as UTF-8 (invalid sequences replaced) when it exits with status 0.
std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args);

// Where this computer's identity comes from. The machine-id files stand in
// for the hardware UUID; tests point them elsewhere.
struct DeviceSources {
  std::vector<std::filesystem::path> machine_id_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
};
// The raw id: the first machine-id file's trimmed first line that is not
// empty; else the trimmed text of `device-id` in the folder; else 32 fresh
// letters and digits written to that file (write failures ignored).
std::string raw_device_id(const std::filesystem::path& support_dir, const DeviceSources& sources = {});
// 64 lower-case hex digits: SHA-256 of the built-in salt followed by the raw id.
std::string compute_device_id(const std::filesystem::path& support_dir, const DeviceSources& sources = {});
std::string hash_device_id(std::string_view raw_id);
// The pretty host name (hostnamectl --pretty), else gethostname(); trimmed,
// cut to 100 characters; "Bilgisayar" when nothing is left.
std::string computer_name();
std::string clean_computer_name(std::string_view name);

// A TCP listener on 127.0.0.1 with a port the system chose. Closed when dropped.
class RedirectListener {
 public:
  // The operating system's error text on failure.
  static Result<RedirectListener> open();
  RedirectListener(RedirectListener&& o) noexcept;
  RedirectListener& operator=(RedirectListener&& o) noexcept;
  RedirectListener(const RedirectListener&) = delete;
  RedirectListener& operator=(const RedirectListener&) = delete;
  ~RedirectListener();

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  RedirectListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct RedirectLimits {
  std::chrono::milliseconds total{std::chrono::seconds(300)};
  // How long one connection may take to send its request line.
  std::chrono::milliseconds per_connection{std::chrono::seconds(5)};
};

// The bytes of the browser's reply page (success or failure).
std::string redirect_reply(bool success);
inline constexpr std::string_view not_found_reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Serves connections one at a time until a request for /callback decides the
// outcome: the authorization code, or one failure sentence.
Result<std::string> wait_for_redirect(RedirectListener& listener, std::string_view expected_state,
                                      const RedirectLimits& limits = {}, std::stop_token stop = {});

// The HTTP client's description of a failed exchange, for the sentences below.
std::string describe_failure(const http::Failure& failure);

// POST {base}/oauth/token; the access token. "Erişim belirteci alınamadı: {}"
// or "Erişim belirteci yanıtı okunamadı: {}".
Result<std::string> exchange_code(const http::Client& client, std::string_view base, std::string_view client_id,
                                  std::string_view redirect_uri, std::string_view verifier, std::string_view code);

struct DesktopToken {
  std::string key;
  Profile user;
};
// POST {base}/api/desktop/token with the access token; a 409 refusal's
// message unchanged, else "Masaüstü anahtarı alınamadı…" sentences.
Result<DesktopToken> request_desktop_key(const http::Client& client, std::string_view base, std::string_view access_token,
                                         std::string_view device_id, std::string_view device_name);

// GET {base}/api/desktop/profile. nullopt: the service refused the key (401 or 403).
// "Profil bilgisi alınamadı: {}" or "Profil yanıtı okunamadı: {}".
Result<std::optional<Profile>> fetch_profile(const http::Client& client, std::string_view base, std::string_view key);

}  // namespace zelvo::auth
