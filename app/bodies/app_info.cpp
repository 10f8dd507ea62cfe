// app_info: the snapshot the interface reads when it starts or reloads.
#include "agents/agents.h"
#include "auth/auth.h"
#include "chat/provider.h"
#include "commands/command.h"
#include "documents/store.h"
#include "keychain/keychain.h"
#include "keychain/service.h"
#include "petition/output_dir.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

// The desktop key is only tested for presence; it never leaves this function.
Result<Json> signed_in_profile() {
  // The key decides: a profile left behind without one, as when sign-out deletes the key but then
  // fails on the profile, still counts as signed out. A key whose profile is missing or does not
  // parse also gives null, while a keychain failure is an error and ends app_info.
  auto key = keychain::keychain_get("mcp_key");
  if (!key) return fail(key.error());
  if (!*key) return Json(nullptr);
  auto text = keychain::keychain_get("profile");
  if (!text) return fail(text.error());
  if (!*text) return Json(nullptr);
  auto profile = auth::parse_profile(**text);
  if (!profile) return Json(nullptr);
  return auth::profile_json(*profile);
}

// A keychain error counts as no key here, so one unreadable entry drops that provider from the
// list and does not fail the whole snapshot. Only provider ids are listed, not the keys.
Json provider_key_filter() {
  Json out = Json::array();
  for (chat::Provider p : chat::all_providers) {
    if (!chat::is_api_provider(p)) continue;
    auto stored = keychain::keychain_get(chat::provider_key_entry(p));
    if (stored && *stored) out.push_back(std::string(chat::provider_id(p)));
  }
  return out;
}

Json installed_agent_filter() {
  Json out = Json::array();
  // Looked up once and used for every agent kind; if it fails, the list is empty and the snapshot
  // still goes out.
  auto search = agents::cli_search_path();
  if (!search) return out;
  for (agents::AgentKind kind : agents::all_agent_kinds)
    if (agents::find_cli(kind, search->folders)) out.push_back(std::string(agents::agent_info(kind).provider_id));
  return out;
}

// The profile and the two folders are required, and a failure in any of them is the command's
// error. Provider keys and agents merely come out shorter.
Outcome app_info(Context& ctx) {
  auto profile = signed_in_profile();
  if (!profile) return fail(profile.error());
  Json provider_keys = provider_key_filter();
  const std::string base_url = keychain::service_base_url();
  const settings::Settings settings = settings::load_settings();
  Json agents = installed_agent_filter();
  const std::string version = ctx.app.version();
  auto download_dir = documents::downloads_folder(settings.download_dir);
  if (!download_dir) return fail(download_dir.error());
  // The callback hands back a copy of the folder resolved above, so both paths in the snapshot
  // rest on one lookup and download_dir stays usable below.
  auto output_dir = petition::default_output_dir(settings.output_dir, [&] { return download_dir; });
  if (!output_dir) return fail(output_dir.error());

  Json info = Json::object();
  info["base_url"] = base_url;
  info["profile"] = std::move(*profile);
  info["settings"] = settings::settings_to_json(settings);
  info["provider_keys"] = std::move(provider_keys);
  info["agents"] = std::move(agents);
  info["version"] = version;
  info["download_dir"] = path_text(*download_dir);
  info["output_dir"] = path_text(*output_dir);
  return Answer{std::move(info)};
}

}  // namespace

ZELVO_COMMAND_OFF_MAIN("app_info", app_info);

}  // namespace zelvo::app
