// set_provider_key: stores or removes a model provider's API key in the keychain.
#include "chat/provider.h"
#include "commands/command.h"

namespace zelvo::app {

using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

Outcome set_provider_key_body(Context& ctx) {
  const auto provider = chat::provider_from_id(ctx.args.provider("provider"));
  // The command layer has already refused names outside the provider list.
  if (!provider) return fail("Sağlayıcı tanınmadı.");
  if (auto done = chat::set_provider_key(*provider, ctx.args.text("key")); !done) return fail(done.error());
  return ok_null();
}

}  // namespace

ZELVO_COMMAND_OFF_MAIN("set_provider_key", set_provider_key_body);

}  // namespace zelvo::app
