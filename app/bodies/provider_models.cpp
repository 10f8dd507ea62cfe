// provider_models: the chat models of an API provider, asked with the key just
// typed or the stored one, so that a refused key shows up at once.
#include "app_state.h"
#include "base/text.h"
#include "chat/models.h"
#include "chat/provider.h"
#include "commands/command.h"
#include "keychain/keychain.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

Outcome provider_models_body(Context& ctx) {
  const auto provider = chat::provider_from_id(ctx.args.provider("provider"));
  // The command layer has already refused names outside the provider list.
  if (!provider) return fail("Sağlayıcı tanınmadı.");
  const std::string local_url = ctx.args.opt_text("localUrl").value_or("");
  if (*provider == chat::Provider::local && trim(local_url).empty()) return fail("API adresi girilmemiş.");

  std::string key;
  const std::optional<std::string> typed = ctx.args.opt_text("key");
  if (typed && !trim(*typed).empty()) {
    key = std::string(trim(*typed));
  } else {
    auto stored = keychain::keychain_get(chat::provider_key_entry(*provider));
    if (!stored) return fail(stored.error());
    if (*stored) key = std::move(**stored);
    else if (*provider != chat::Provider::local) return fail("API anahtarı kayıtlı değil.");
  }

  auto ids = chat::list_provider_models(*ctx.state.http, *provider, key, local_url);
  if (!ids) return fail(ids.error());
  Json list = Json::array();
  for (std::string& id : *ids) list.push_back(std::move(id));
  return Answer{std::move(list)};
}

}  // namespace

ZELVO_COMMAND("provider_models", provider_models_body);

}  // namespace zelvo::app
