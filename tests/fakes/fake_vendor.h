// The vendor's online service on a loopback server: sign-in, the desktop key
// and profile, the web-search link, documents, rules, firm profile, the update
// feed and (as a stand-in until a research server is attached) /mcp. Every
// desktop call requires "Authorization: Bearer <desktop key>"; a missing or
// wrong key is answered 401. Tests change the state through the public fields
// (under `lock()`) or override any route on `server()`.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fakes/loopback_server.h"

namespace zelvo::testing {

class FakeVendorService {
 public:
  FakeVendorService();

  LoopbackServer& server() { return server_; }
  // The base address to put in ZELVO_BASE_URL.
  std::string base_url() const { return server_.url(); }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(m_); }

  // Sign-in: the code the browser brings back and the access token it buys.
  std::string auth_code = "kod-123";
  std::string access_token = "erisim-456";
  // The desktop key issued by /api/desktop/token and required by every desktop call.
  std::string desktop_key = "masaustu-anahtari";
  Json profile = Json{{"id", "u1"}, {"name", "Av. Deneme Kullanıcı"}, {"email", "deneme@example.com"}};
  // When set, /api/desktop/token refuses with 409 and this message.
  std::optional<std::string> token_refusal;
  std::string web_link = "https://arama.example.com/giris?t=1";
  // group/id → document record {title, html, anchor, marks, markdown}.
  std::map<std::string, Json> documents;
  // slug → rule record as the service keeps it.
  std::map<std::string, Json> rules;
  Json firm = Json::object();
  std::int64_t firm_updated_ts = 0;
  Json latest_release = Json{{"version", "0.1.0"}, {"notes", ""}, {"platforms", Json::object()}};

  // The browser side of sign-in (fake_vendor_account.cpp): /oauth/authorize
  // remembers the challenge under the code it hands out, and /oauth/token
  // gives the access token only for the verifier of that challenge.
  struct AuthorizeGrant {
    std::string challenge, redirect_uri, client_id;
  };
  std::vector<HeaderList> authorize_requests;    // the query pairs of each authorize request, in order
  std::map<std::string, AuthorizeGrant> grants;  // code → its authorize request
  std::optional<std::string> authorize_error;    // sent back as `error` instead of a code
  // When set, the reply (status, body) of /api/desktop/token or /api/desktop/profile.
  std::optional<std::pair<int, std::string>> desktop_token_reply;
  std::optional<std::pair<int, std::string>> profile_reply;

 private:
  bool authorised(const RawRequest& r, const std::string& token) const;
  void add_account_routes();

  mutable std::mutex m_;
  LoopbackServer server_;
};

}  // namespace zelvo::testing
