// rules_sync: brings the rules folder and the firm profile into step with the
// vendor service and reports how many rules the folder holds.
#include "app_state.h"
#include "commands/command.h"
#include "keychain/service.h"
#include "rules/rules.h"
#include "rules/sync.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

namespace rules = zelvo::rules;

Outcome rules_sync(Context& ctx) {
  auto documents = rules::documents_dir();
  if (!documents) return fail(documents.error());
  // Signed out: nothing is touched, not even an empty folder.
  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  if (!ctx.state.http) return fail("Kurallar eşitlenemedi: istek gönderilemedi");
  const rules::ServiceLink link{ctx.state.http.get(), keychain::service_base_url() + "/api/desktop", *key, {}};
  auto reply = rules::sync_rules(link, *documents);
  if (!reply) return fail(reply.error());
  return Answer{rules::rules_sync_json(*reply)};
}

}  // namespace

ZELVO_COMMAND("rules_sync", rules_sync);

}  // namespace zelvo::app
