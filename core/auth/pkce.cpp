/*
 * Produces the one-time values of a sign-in, builds the address the browser opens, and reads
 * parameters back out of a callback's query. The verifier from pkce_pair is meant for
 * exchange_code, while only its challenge goes into the address. The state goes into the address
 * as well and is later compared with the one the redirect carries.
 */
#include <sodium.h>

#include <cstdlib>

#include <fmt/format.h>

#include "auth/auth.h"
#include "base/text.h"
#include "base/url.h"

namespace zelvo::auth {

namespace {

// None of the 62 characters needs escaping in a query or form, and PKCE permits them all in a
// verifier.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The public identifier of the desktop application at the vendor's service.
constexpr std::string_view client_id_value = "5f0c9a7e-3b1d-4c8e-9a26-7d41e0b3c5f2";

}  // namespace

std::string random_alnum(std::size_t count) {
  // sodium_init returns 1 when it has already run, so calling it each time is fine and only a
  // negative result is a failure.
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing may go on
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // 32 digest bytes are 256 bits, which at 6 bits per character take 43 characters; the macro
  // counts the closing zero as well, which the return relies on.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

PkcePair pkce_pair() {
  PkcePair pair;
  pair.verifier = random_alnum(64);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

std::string oauth_state() { return random_alnum(32); }

std::string_view built_in_client_id() { return client_id_value; }

std::string oauth_client_id() {
  const char* env = std::getenv("ZELVO_CLIENT_ID");
  if (env && is_valid_utf8(env)) return env;
  return std::string(client_id_value);
}

Result<std::string> oauth_authorize_url(std::string_view base, std::string_view client_id, std::string_view redirect_uri,
                                        std::string_view challenge, std::string_view state) {
  std::string address(base);
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += "/oauth/authorize";
  auto parsed = Url::parse(address);
  if (!parsed) return fail(fmt::format("Giriş adresi oluşturulamadı: {}", parsed.error()));
  std::string url = parsed->part(UrlPart::url).value_or("");
  const std::string query = parsed->part(UrlPart::query).value_or("");
  if (url.empty()) return fail("Giriş adresi oluşturulamadı: adres okunamadı");
  // The fragment, if any, stays out of the request.
  if (auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);
  const std::string pairs = http::form_encode({{"response_type", "code"},
                                               {"client_id", std::string(client_id)},
                                               {"redirect_uri", std::string(redirect_uri)},
                                               {"code_challenge", std::string(challenge)},
                                               {"code_challenge_method", "S256"},
                                               {"state", std::string(state)},
                                               {"scope", ""}});
  // url already contains any query the base brought; query is looked at only to choose the joining
  // character.
  url += query.empty() ? "?" : "&";
  url += pairs;
  return url;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as it is, so decoding cannot fail. "a%2Bb+c"
    // gives "a+b c", while "%4" and "%zz" come out unchanged.
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(mark + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    // The query is split before decoding, so an encoded "&" stays inside its value:
    // "code=x%26y&state=z" gives "x&y" for code. A name without "=" counts as present with an
    // empty value.
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      const std::string key = form_decode(pair.substr(0, eq));
      if (key == name) return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace zelvo::auth
