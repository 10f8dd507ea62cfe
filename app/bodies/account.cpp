// login, logout and refresh_profile: the user's account at the vendor's service.
#include <mutex>

#include <fmt/format.h>

#include "account.h"
#include "sessions.h"
#include "auth/auth.h"
#include "base/folders.h"
#include "keychain/keychain.h"
#include "keychain/service.h"
#include "search_view.h"

namespace zelvo::app {

using commands::Answer;
using commands::AppHandle;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

// Keeps each change of the stored key whole against the others: the two
// writes of a sign-in, and the check-then-delete of a refused key.
std::mutex& key_change_lock() {
  static std::mutex m;
  return m;
}

// Expects the caller to hold key_change_lock. That mutex is not recursive, so code already inside
// the lock must call this and not sign_out, which would wait on itself. Each step runs only if the
// one before it succeeded: when deleting the key fails, the profile and the chat sessions stay as
// they were.
Result<void> sign_out_locked(AppHandle& app, AppState& state) {
  close_search_view(app);
  if (auto r = keychain::keychain_delete("mcp_key"); !r) return fail(r.error());
  if (auto r = keychain::keychain_delete("profile"); !r) return fail(r.error());
  clear_chat_sessions(state);
  return {};
}

// Nothing stored changes until the browser and both service requests have succeeded, so a failure
// before the keychain writes leaves an existing sign-in as it was. The state string and the PKCE
// pair are made afresh for each attempt: the challenge goes out in the browser address, while the
// verifier is held back until the code is exchanged.
Outcome login(Context& ctx) {
  auto support = app_support_dir();
  if (!support) return fail("Uygulama veri klasörü bulunamadı.");
  const std::string device_id = auth::compute_device_id(*support);
  const std::string device_name = auth::computer_name();
  const std::string base = keychain::service_base_url();
  const std::string client_id = auth::oauth_client_id();

  // The listener must be open before the address is built, because its port is part of the
  // redirect: port 50123 gives one ending in ":50123/callback". The same string goes to
  // exchange_code later, as OAuth expects the two to match.
  auto listener = auth::RedirectListener::open();
  if (!listener) return fail(listener.error());
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port());
  const auth::PkcePair pkce = auth::pkce_pair();
  const std::string state = auth::oauth_state();

  auto url = auth::oauth_authorize_url(base, client_id, redirect_uri, pkce.challenge, state);
  if (!url) return fail(url.error());
  if (auto opened = ctx.app.opener().open_url(*url); !opened)
    return fail(fmt::format("Tarayıcı açılamadı: {}", opened.error()));

  // The result is checked only after the listener is closed, so a failed wait closes it too.
  auto code = auth::wait_for_redirect(*listener, state);
  listener->close();
  if (!code) return fail(code.error());

  if (!ctx.state.http) return fail("Erişim belirteci alınamadı: HTTP istemcisi yok");
  auto token = auth::exchange_code(*ctx.state.http, base, client_id, redirect_uri, pkce.verifier, *code);
  if (!token) return fail(token.error());
  auto desktop = auth::request_desktop_key(*ctx.state.http, base, *token, device_id, device_name);
  if (!desktop) return fail(desktop.error());

  {
    // Taken only now, so a user who lingers in the browser does not hold up a logout.
    std::lock_guard l(key_change_lock());
    if (auto r = keychain::keychain_set("mcp_key", desktop->key); !r) return fail(r.error());
    if (auto r = keychain::keychain_set("profile", auth::write_profile_json(desktop->user)); !r) return fail(r.error());
  }
  clear_chat_sessions(ctx.state);
  close_search_view(ctx.app);
  return Answer{auth::profile_json(desktop->user)};
}

Outcome logout(Context& ctx) {
  if (auto r = sign_out(ctx.app, ctx.state); !r) return fail(r.error());
  return ok_null();
}

// The stored profile, or null when there is none or it does not read.
Result<Json> stored_profile() {
  // Two layers are tested: a keychain failure is an error, a missing entry is null.
  auto text = keychain::keychain_get("profile");
  if (!text) return fail(text.error());
  if (!*text) return Json(nullptr);
  auto profile = auth::parse_profile(**text);
  if (!profile) return Json(nullptr);
  return auth::profile_json(*profile);
}

// Without a stored key the answer is null and no request is made. A failed request is an error and
// leaves the stored sign-in alone; only an empty result, the refusal, can lead to signing out.
Outcome refresh_profile(Context& ctx) {
  auto key = keychain::keychain_get("mcp_key");
  if (!key) return fail(key.error());
  if (!*key) return ok_null();
  if (!ctx.state.http) return fail("Profil bilgisi alınamadı: HTTP istemcisi yok");
  auto fetched = auth::fetch_profile(*ctx.state.http, keychain::service_base_url(), **key);
  if (!fetched) return fail(fetched.error());
  if (!*fetched) {
    // The service refused the key this call sent. A sign-in that finished
    // meanwhile has stored another key: that one is not ours to remove.
    std::lock_guard l(key_change_lock());
    // Example: this call sent key A and a sign-in stored B before the reply came. B differs from
    // A, so nothing is deleted and the answer is the profile stored with B. If A is still there,
    // it is removed under this same lock.
    auto now = keychain::keychain_get("mcp_key");
    if (!now) return fail(now.error());
    if (*now && **now == **key) {
      if (auto r = sign_out_locked(ctx.app, ctx.state); !r) return fail(r.error());
      return ok_null();
    }
    // A logout got there first, so nothing is left to remove.
    if (!*now) return ok_null();
    auto current = stored_profile();
    if (!current) return fail(current.error());
    return Answer{*current};
  }
  if (auto r = keychain::keychain_set("profile", auth::write_profile_json(**fetched)); !r) return fail(r.error());
  return Answer{auth::profile_json(**fetched)};
}

}  // namespace

Result<void> sign_out(AppHandle& app, AppState& state) {
  std::lock_guard l(key_change_lock());
  return sign_out_locked(app, state);
}

ZELVO_COMMAND("login", login);
ZELVO_COMMAND("logout", logout);
ZELVO_COMMAND("refresh_profile", refresh_profile);

}  // namespace zelvo::app
