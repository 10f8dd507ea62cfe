// The UYAP lawyer-portal session commands: the certificate list, the manual
// and the automatic e-signature login, status, logout, disconnect, and the
// stored logins of UYAP and UETS.
//
// Each command holds `uyap_client` from its first client step to its end,
// keychain steps included, except `uyap_disconnect`, which deletes the stored
// login after releasing it. `forget_logins` never takes `uyap_client`: an open
// session stays until logout or disconnect.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_state.h"
#include "commands/command.h"
#include "commands/dispatch.h"
#include "keychain/keychain.h"
#include "uets/uets.h"
#include "uyap/esign.h"
#include "uyap/uyap.h"

namespace zelvo::app {

using commands::Answer;
using commands::ArgSpec;
using commands::CommandSpec;
using commands::Context;
using commands::find_command;
using commands::ok_null;
using commands::Outcome;
using commands::read_args;

namespace {

using ClientGuard = Locked<std::shared_ptr<uyap::UyapClient>>::Guard;

// The first dereference reaches the shared pointer, the second the client. The reference is to be
// used only while the guard lives, since the lock ends with it.
uyap::UyapClient& client_of(const ClientGuard& guard) { return **guard; }

// The command layer's sentence for a call of this command without `pin`.
std::string missing_pin(const Context& ctx) {
  // Rebuilds the call with the arguments declared before `pin` and lets read_args refuse it, so
  // the wording stays the command layer's own. Those earlier arguments must be text ones, as they
  // are read with text().
  const CommandSpec* spec = find_command(ctx.command);
  Json args = Json::object();
  if (spec) {
    for (const ArgSpec& arg : spec->args) {
      if (arg.key == "pin") break;
      args[arg.key] = ctx.args.text(arg.key);
    }
    if (auto read = read_args(*spec, args, {}); !read) return read.error();
  }
  // Reached only when the command has no spec or read_args accepts the call without `pin`.
  return fmt::format("invalid args `pin` for command `{}`", ctx.command);
}

// The portal's user record after a login; the keychain writes come first.
Outcome user_record(uyap::UyapClient& client) {
  // A failure here is returned as the command's error although the login has succeeded and its
  // keychain entries are already written.
  auto user = uyap::uyap_user_info(client);
  if (!user) return fail(user.error());
  return Answer{std::move(*user)};
}

Outcome uyap_certificates(Context& ctx) {
  auto guard = ctx.state.uyap_client.lock();
  auto terminals = uyap::esign_certificates(client_of(guard));
  if (!terminals) return fail(terminals.error());
  return Answer{uyap::terminals_json(*terminals)};
}

// An empty PIN means the stored one. The PIN is saved only after the portal login has succeeded,
// so a mistyped one never replaces a good stored PIN.
Outcome uyap_login(Context& ctx) {
  const std::string& certificate_id = ctx.args.text("certificateId");
  std::string pin = ctx.args.text("pin");
  if (pin.empty()) {
    auto stored = keychain::keychain_get(uyap::pin_entry);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(missing_pin(ctx));
    pin = std::move(**stored);
  }
  auto guard = ctx.state.uyap_client.lock();
  uyap::UyapClient& client = client_of(guard);
  if (auto login = uyap::uyap_esign_login(client, certificate_id, pin); !login) return fail(login.error());
  // The first failed write ends the command with its error: the PIN may then be stored without the
  // certificate, and the login made above is not undone.
  for (const auto& [entry, value] : {std::pair{uyap::pin_entry, std::string_view(pin)},
                                     std::pair{uyap::certificate_entry, std::string_view(certificate_id)}}) {
    if (auto written = keychain::keychain_set(entry, value); !written) return fail(written.error());
  }
  return user_record(client);
}

// Null means no login was tried, because no PIN is stored or the certificate is not clear; an
// error means a step failed; otherwise the answer is the user record.
Outcome uyap_auto_login(Context& ctx) {
  auto stored_pin = keychain::keychain_get(uyap::pin_entry);
  if (!stored_pin) return fail(stored_pin.error());
  if (!*stored_pin) return ok_null();
  const std::string pin = std::move(**stored_pin);

  auto guard = ctx.state.uyap_client.lock();
  uyap::UyapClient& client = client_of(guard);
  auto terminals = uyap::esign_certificates(client);
  if (!terminals) return fail(terminals.error());
  // The ids of all terminals go into one list, so the choice below does not depend on which
  // terminal holds the certificate.
  std::vector<std::string> ids;
  for (const auto& terminal : *terminals)
    for (const auto& certificate : terminal.certificates) ids.push_back(certificate.certificate_id);
  auto stored_id = keychain::keychain_get(uyap::certificate_entry);
  if (!stored_id) return fail(stored_id.error());
  std::string chosen;
  // With B stored, {A, B} picks B, {A} picks A as the only one, and {A, C} or an empty list picks
  // none, leaving the choice to the user.
  if (*stored_id && std::ranges::find(ids, **stored_id) != ids.end())
    chosen = **stored_id;
  else if (ids.size() == 1)
    chosen = ids.front();
  else
    return ok_null();

  if (auto login = uyap::uyap_esign_login(client, chosen, pin); !login) {
    // A wrong PIN is known only by this fragment of the error text, so the two must change
    // together. The stored PIN is deleted so that the next automatic login stops early instead of
    // sending it again; other failures keep it.
    if (login.error().find("PIN hatalı") != std::string::npos) {
      if (auto deleted = keychain::keychain_delete(uyap::pin_entry); !deleted) return fail(deleted.error());
    }
    return fail(login.error());
  }
  // Only the certificate is written, as the PIN came from the keychain. This also replaces a
  // stored id that was no longer among the terminals.
  if (auto written = keychain::keychain_set(uyap::certificate_entry, chosen); !written) return fail(written.error());
  return user_record(client);
}

// Waits for the client's lock, so a status asked for during a login is answered after that login
// ends.
Outcome uyap_status(Context& ctx) {
  auto guard = ctx.state.uyap_client.lock();
  return Answer{Json(client_of(guard).has_session())};
}

// The stored PIN and certificate stay, so uyap_auto_login can open a session again later.
Outcome uyap_logout(Context& ctx) {
  auto guard = ctx.state.uyap_client.lock();
  uyap::uyap_kill_session(client_of(guard));
  return ok_null();
}

Outcome uyap_disconnect(Context& ctx) {
  {
    auto guard = ctx.state.uyap_client.lock();
    uyap::uyap_kill_session(client_of(guard));
  }
  // The PIN goes first: once it is gone uyap_auto_login does nothing, even if deleting the
  // certificate then fails.
  for (std::string_view entry : {uyap::pin_entry, uyap::certificate_entry})
    if (auto deleted = keychain::keychain_delete(entry); !deleted) return fail(deleted.error());
  return ok_null();
}

// Of the PIN and the password only their presence is told, never the value; the tckn is returned
// as text, or null when none is stored.
Outcome saved_logins(Context&) {
  auto pin = keychain::keychain_get(uyap::pin_entry);
  if (!pin) return fail(pin.error());
  auto tckn = keychain::keychain_get(uets::tckn_entry);
  if (!tckn) return fail(tckn.error());
  auto password = keychain::keychain_get(uets::password_entry);
  if (!password) return fail(password.error());
  return Answer{Json{{"uyapPin", pin->has_value()},
                     {"uetsTckn", *tckn ? Json(**tckn) : Json(nullptr)},
                     {"uetsPassword", password->has_value()}}};
}

Outcome forget_logins(Context& ctx) {
  for (std::string_view entry :
       {uyap::pin_entry, uyap::certificate_entry, uets::tckn_entry, uets::password_entry, uets::token_entry})
    if (auto deleted = keychain::keychain_delete(entry); !deleted) return fail(deleted.error());
  // The token in memory must go too, or uets_status would still answer true, since it looks in the
  // keychain only when the client has none. A failed deletion above returns before this step.
  auto guard = ctx.state.uets_client.lock();
  (*guard)->bearer_token.reset();
  return ok_null();
}

}  // namespace

ZELVO_COMMAND("uyap_certificates", uyap_certificates);
ZELVO_COMMAND("uyap_login", uyap_login);
ZELVO_COMMAND("uyap_auto_login", uyap_auto_login);
ZELVO_COMMAND("uyap_status", uyap_status);
ZELVO_COMMAND("uyap_logout", uyap_logout);
ZELVO_COMMAND("uyap_disconnect", uyap_disconnect);
ZELVO_COMMAND_OFF_MAIN("saved_logins", saved_logins);
ZELVO_COMMAND("forget_logins", forget_logins);

}  // namespace zelvo::app
