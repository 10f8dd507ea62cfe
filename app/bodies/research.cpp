// archive_search and archive_reader: the keyword search through the shared
// research session, and one document for the interface's reader.
#include "app_state.h"
#include "archive/archive.h"
#include "commands/command.h"
#include "keychain/service.h"
#include "research_session.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

Outcome archive_search_body(Context& ctx) {
  const std::string& tool = ctx.args.text("tool");
  if (!archive::is_search_tool(tool)) return fail("Bilinmeyen arama.");
  auto text = research_call(ctx.state, tool, ctx.args.json("args"));
  if (!text) return fail(text.error());
  return Answer{archive::research_hits_json(archive::parse_research_hits(*text))};
}

Outcome archive_reader_body(Context& ctx) {
  archive::DocumentQuery query;
  query.base_url = keychain::service_base_url();
  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  query.key = std::move(*key);
  query.group = ctx.args.text("group");
  query.id = ctx.args.text("id");
  query.terms = ctx.args.opt_text("terms");
  query.madde = ctx.args.opt_text("madde");
  query.context = ctx.args.opt_text("context");
  auto reader = archive::fetch_document(*ctx.state.http, query);
  if (!reader) return fail(reader.error());
  return Answer{archive::reader_json(*reader)};
}

}  // namespace

ZELVO_COMMAND("archive_search", archive_search_body);
ZELVO_COMMAND("archive_reader", archive_reader_body);

}  // namespace zelvo::app
