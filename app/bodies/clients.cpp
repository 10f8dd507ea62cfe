// list_clients and set_client: the research server's entry in other AI
// applications' MCP configurations.
#include <fmt/format.h>

#include "clients/clients.h"
#include "commands/command.h"
#include "keychain/service.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

Outcome answer_list() {
  auto rows = clients::client_status_list();
  if (!rows) return fail(rows.error());
  return Answer{clients::client_statuses_json(*rows)};
}

Outcome list_clients_body(Context&) { return answer_list(); }

Outcome set_client_body(Context& ctx) {
  const auto kind = clients::client_kind_for_id(ctx.args.text("id"));
  if (!kind) return fail("Bilinmeyen istemci.");
  const auto home = clients::home_folder();
  if (!home) return fail("Ev dizini bulunamadı.");
  const auto path = clients::client_config_path(*kind, *home);
  if (!path) return fail("Bu istemcinin yapılandırma yeri bulunamadı.");
  if (!ctx.args.boolean("connect")) {
    if (auto removed = clients::remove_client_entry(*kind, *path); !removed) return fail(removed.error());
    return answer_list();
  }
  const std::string url = fmt::format("{}/mcp", keychain::service_base_url());
  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  if (auto written = clients::write_client_config(*kind, *path, url, *key); !written) return fail(written.error());
  return answer_list();
}

}  // namespace

ZELVO_COMMAND_OFF_MAIN("list_clients", list_clients_body);
ZELVO_COMMAND_OFF_MAIN("set_client", set_client_body);

}  // namespace zelvo::app
