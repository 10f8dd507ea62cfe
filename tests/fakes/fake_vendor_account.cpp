// The sign-in routes of the fake vendor service: the authorization page with
// PKCE, the code exchange that checks the verifier, and scripted replies of
// the desktop-key and profile endpoints. They replace the plain defaults.
#include <sodium.h>

#include "fakes/fake_vendor.h"
#include "base/http.h"

namespace zelvo::testing {

namespace {

// The 32-byte digest becomes 43 characters of URL-safe base64 without padding, the form PKCE
// prescribes for S256. The length macro counts the closing zero byte too, so `text` can be
// returned as a C string.
std::string s256(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// The first pair of that name wins. A name with an empty value gives an empty string, not nullopt,
// so callers can tell it from a missing one.
std::optional<std::string> field(const HeaderList& pairs, const std::string& name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace

// The two OAuth routes share `grants`: authorize stores what the client announced under the code,
// and the exchange must repeat it and prove the challenge.
void FakeVendorService::add_account_routes() {
  auto& s = server_;

  s.on("GET", "/oauth/authorize", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    const HeaderList pairs = form_decode(r.query);
    // Recorded before any check, so a test can also inspect requests that are refused below.
    authorize_requests.push_back(pairs);
    const auto redirect = field(pairs, "redirect_uri");
    const auto state = field(pairs, "state");
    const auto challenge = field(pairs, "code_challenge");
    // A missing parameter is nullopt, which differs from any string, so each comparison rejects
    // both an absent and a wrong value.
    if (!redirect || field(pairs, "response_type") != "code" || field(pairs, "code_challenge_method") != "S256" ||
        !challenge)
      return ex.reply(400, "invalid authorize request");
    http::Pairs back;
    if (authorize_error) {
      back.emplace_back("error", *authorize_error);
    } else {
      // The code is the same until a test changes `auth_code`, so a second authorize request
      // replaces the first grant and only the newest challenge can be met.
      grants[auth_code] = AuthorizeGrant{*challenge, *redirect, field(pairs, "client_id").value_or("")};
      back.emplace_back("code", auth_code);
    }
    // Returned unchanged with a code and with an error alike, so the client can match the answer
    // to its request.
    if (state) back.emplace_back("state", *state);
    ex.reply(302, "", {{"Location", *redirect + "?" + http::form_encode(back)}});
  });

  s.on("POST", "/oauth/token", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    const HeaderList pairs = form_decode(r.body);
    const auto code = field(pairs, "code");
    // An absent code is treated like an unknown one; both end in "invalid_grant".
    auto grant = code ? grants.find(*code) : grants.end();
    if (field(pairs, "grant_type") != "authorization_code" || grant == grants.end())
      return ex.reply_json(400, R"({"error":"invalid_grant"})");
    const auto verifier = field(pairs, "code_verifier");
    // A mismatch leaves the grant in place, so a later attempt with the right verifier still
    // succeeds.
    if (!verifier || s256(*verifier) != grant->second.challenge || field(pairs, "redirect_uri") != grant->second.redirect_uri ||
        field(pairs, "client_id") != grant->second.client_id)
      return ex.reply_json(400, R"({"error":"invalid_grant"})");
    grants.erase(grant);  // a code buys one token
    ex.reply_json(200, dump_json(Json{{"access_token", access_token}, {"token_type", "Bearer"}}));
  });

  s.on("POST", "/api/desktop/token", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, access_token)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    // The scripted reply comes after the key check but before the body is looked at, so it
    // outranks both the 422 and `token_refusal`.
    if (desktop_token_reply) return ex.reply_json(desktop_token_reply->first, desktop_token_reply->second);
    auto body = parse_json(r.body);
    if (!body || !body->is_object() || !body->contains("device_id") || !body->contains("device_name"))
      return ex.reply_json(422, R"({"message":"Eksik alan."})");
    if (token_refusal) return ex.reply_json(409, dump_json(Json{{"message", *token_refusal}}));
    ex.reply_json(200, dump_json(Json{{"key", desktop_key}, {"user", profile}}));
  });

  s.on("GET", "/api/desktop/profile", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    // A wrong key is still answered 401 here, even with a scripted reply set.
    if (profile_reply) return ex.reply_json(profile_reply->first, profile_reply->second);
    ex.reply_json(200, dump_json(profile));
  });
}

}  // namespace zelvo::testing
