// The UETS commands: status, the two-step login, logout, folders, messages,
// one message and an attachment's download into the document store.
//
// Each command holds `uets_client` for its requests and retry waits; the
// login releases it before the keychain writes, logout before the keychain
// delete, the download before the document is filed. The data commands
// reconcile the token under the lock when they end, failed or not: a client
// that has lost its token (a 401) removes the stored one too.
#include <utility>

#include <fmt/format.h>

#include "app_state.h"
#include "commands/command.h"
#include "commands/dispatch.h"
#include "documents/store.h"
#include "keychain/keychain.h"
#include "background_reading.h"
#include "settings/settings.h"
#include "uets/uets.h"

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

using ClientGuard = Locked<std::shared_ptr<uets::UetsClient>>::Guard;

uets::UetsClient& client_of(const ClientGuard& guard) { return **guard; }

// The command layer's sentence for a call of this command without `password`.
std::string missing_password(const Context& ctx) {
  const CommandSpec* spec = find_command(ctx.command);
  Json args = Json::object();
  if (spec) {
    for (const ArgSpec& arg : spec->args) {
      if (arg.key == "password") break;
      args[arg.key] = ctx.args.text(arg.key);
    }
    if (auto read = read_args(*spec, args, {}); !read) return read.error();
  }
  return fmt::format("invalid args `password` for command `{}`", ctx.command);
}

// The password given, or the stored one when the given one is empty.
Result<std::string> login_password(const Context& ctx) {
  const std::string& given = ctx.args.text("password");
  if (!given.empty()) return given;
  auto stored = keychain::keychain_get(uets::password_entry);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(missing_password(ctx));
  return std::move(**stored);
}

// Ends a data command under the lock: a client without a token deletes the
// stored token, and a failed deletion replaces the result.
Outcome reconciled(const ClientGuard& guard, Outcome result) {
  if (!client_of(guard).bearer_token) {
    if (auto deleted = keychain::keychain_delete(uets::token_entry); !deleted) return fail(deleted.error());
  }
  return result;
}

Outcome json_or_error(Result<Json> value) {
  if (!value) return fail(value.error());
  return Answer{std::move(*value)};
}

Outcome uets_status(Context& ctx) {
  auto guard = ctx.state.uets_client.lock();
  uets::UetsClient& client = client_of(guard);
  if (!client.bearer_token) {
    auto stored = keychain::keychain_get(uets::token_entry);
    if (!stored) return fail(stored.error());
    if (*stored) client.bearer_token = std::move(**stored);
  }
  return Answer{Json(client.bearer_token.has_value())};
}

Outcome uets_request_code(Context& ctx) {
  auto password = login_password(ctx);
  if (!password) return fail(password.error());
  auto guard = ctx.state.uets_client.lock();
  auto challenge = uets::uets_request_code(client_of(guard), ctx.args.text("tckn"), *password);
  if (!challenge) return fail(challenge.error());
  return Answer{uets::challenge_json(*challenge)};
}

Outcome uets_verify(Context& ctx) {
  auto password = login_password(ctx);
  if (!password) return fail(password.error());
  const std::string& tckn = ctx.args.text("tckn");
  std::string token;
  {
    auto guard = ctx.state.uets_client.lock();
    auto verified = uets::uets_verify_code(client_of(guard), tckn, *password, ctx.args.text("code"));
    if (!verified) return fail(verified.error());
    token = std::move(*verified);
    client_of(guard).bearer_token = token;
  }
  for (const auto& [entry, value] : {std::pair{uets::tckn_entry, std::string_view(tckn)},
                                     std::pair{uets::password_entry, std::string_view(*password)},
                                     std::pair{uets::token_entry, std::string_view(token)}}) {
    if (auto written = keychain::keychain_set(entry, value); !written) return fail(written.error());
  }
  return ok_null();
}

Outcome uets_logout(Context& ctx) {
  {
    auto guard = ctx.state.uets_client.lock();
    client_of(guard).bearer_token.reset();
  }
  if (auto deleted = keychain::keychain_delete(uets::token_entry); !deleted) return fail(deleted.error());
  return ok_null();
}

Outcome uets_folders(Context& ctx) {
  auto guard = ctx.state.uets_client.lock();
  return reconciled(guard, json_or_error(uets::uets_folders(client_of(guard))));
}

Outcome uets_messages(Context& ctx) {
  auto guard = ctx.state.uets_client.lock();
  auto list = uets::uets_messages(client_of(guard), ctx.args.text("folderId"), ctx.args.number("total"));
  return reconciled(guard, json_or_error(std::move(list)));
}

Outcome uets_message(Context& ctx) {
  auto guard = ctx.state.uets_client.lock();
  auto details = uets::uets_message(client_of(guard), ctx.args.text("messageId"));
  Outcome result = details ? Outcome(Answer{uets::details_json(*details)}) : Outcome(fail(details.error()));
  return reconciled(guard, std::move(result));
}

Outcome uets_download(Context& ctx) {
  auto label = documents::parse_document_label(ctx.args.json("label"));
  if (!label) return fail(label.error());
  auto spool = documents::store_spool(settings::load_settings().download_dir);
  if (!spool) return fail(fmt::format(fmt::runtime(uets::attachment_failed_sentence), spool.error()));
  std::string content_type;
  {
    auto guard = ctx.state.uets_client.lock();
    auto downloaded = uets::uets_download(client_of(guard), ctx.args.text("messageId"), ctx.args.text("partId"),
                                          [&spool](std::string_view chunk) { return spool->append(chunk); });
    Outcome reconciliation = reconciled(guard, downloaded ? ok_null() : Outcome(fail(downloaded.error())));
    if (!reconciliation) return reconciliation;
    content_type = std::move(*downloaded);
  }
  auto stored = documents::store_downloaded_file(settings::load_settings().download_dir, "UETS", *label, *spool,
                                                 content_type);
  if (!stored) return fail(stored.error());
  start_text_reading(ctx.app_ref, ctx.state, {std::filesystem::path(*stored)});
  return Answer{Json(*stored)};
}

}  // namespace

ZELVO_COMMAND("uets_status", uets_status);
ZELVO_COMMAND("uets_request_code", uets_request_code);
ZELVO_COMMAND("uets_verify", uets_verify);
ZELVO_COMMAND("uets_logout", uets_logout);
ZELVO_COMMAND("uets_folders", uets_folders);
ZELVO_COMMAND("uets_messages", uets_messages);
ZELVO_COMMAND("uets_message", uets_message);
ZELVO_COMMAND("uets_download", uets_download);

}  // namespace zelvo::app
