// agent_models: the models a command-line agent offers, for the setup wizard
// and the settings screen.
#include "chat/provider.h"
#include "commands/command.h"
#include "turn/agent_models.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

Outcome agent_models(Context& ctx) {
  const auto provider = chat::provider_from_id(ctx.args.provider("provider"));
  if (!provider) return fail(std::string(turn::kNotAnAgent));
  auto options = turn::agent_models(*provider);
  if (!options) return fail(options.error());
  return Answer{turn::model_options_json(*options)};
}

}  // namespace

ZELVO_COMMAND("agent_models", agent_models);

}  // namespace zelvo::app
