// The lawyer-portal case commands: the case search, the court list, the high
// courts' chambers and chamber files, and the sections of one case. Each holds
// `uyap_client` for its whole run; the filter is read by the command layer.
#include <utility>

#include "app_state.h"
#include "commands/command.h"
#include "uyap/cases.h"
#include "uyap/uyap.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

Outcome answered(Result<Json> value) {
  if (!value) return fail(std::move(value.error()));
  return Answer{std::move(*value)};
}

Outcome uyap_search(Context& ctx) {
  auto filter = uyap::read_case_filter(ctx.args.json("filter"));
  if (!filter) return fail(filter.error());
  auto guard = ctx.state.uyap_client.lock();
  return answered(uyap::uyap_search(**guard, *filter));
}

Outcome uyap_courts(Context& ctx) {
  auto guard = ctx.state.uyap_client.lock();
  return answered(uyap::uyap_courts(**guard, ctx.args.text("category"), ctx.args.text("unitType"),
                                    ctx.args.boolean("closed")));
}

Outcome uyap_chambers(Context& ctx) {
  auto guard = ctx.state.uyap_client.lock();
  return answered(uyap::uyap_chambers(**guard, ctx.args.text("court")));
}

Outcome uyap_chamber_files(Context& ctx) {
  auto guard = ctx.state.uyap_client.lock();
  return answered(uyap::uyap_chamber_files(**guard, ctx.args.text("court"), ctx.args.text("chamber")));
}

Outcome uyap_case(Context& ctx) {
  auto guard = ctx.state.uyap_client.lock();
  return answered(uyap::uyap_case(**guard, ctx.args.text("caseId"), ctx.args.opt_text("court")));
}

}  // namespace

ZELVO_RECORD_READER("CaseFilter", [](const Json& value) -> Result<void> {
  if (auto filter = uyap::read_case_filter(value); !filter) return fail(filter.error());
  return {};
});
ZELVO_COMMAND("uyap_search", uyap_search);
ZELVO_COMMAND("uyap_courts", uyap_courts);
ZELVO_COMMAND("uyap_chambers", uyap_chambers);
ZELVO_COMMAND("uyap_chamber_files", uyap_chamber_files);
ZELVO_COMMAND("uyap_case", uyap_case);

}  // namespace zelvo::app
