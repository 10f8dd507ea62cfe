// The settings commands: save_settings, set_notifications, reset_output_dir,
// set_save_next_to_source and set_petition_prefix. Each changes only its own
// keys through update_settings.
#include <algorithm>
#include <optional>

#include "app_state.h"
#include "commands/command.h"
#include "petition/names.h"
#include "search_view.h"
#include "session_rebuild.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

Result<void> check_settings(const Json& value) {
  if (auto s = settings::settings_from_json(value); !s) return fail(s.error());
  return {};
}

Result<void> check_notifications(const Json& value) {
  if (auto n = settings::notifications_from_json(value); !n) return fail(n.error());
  return {};
}

ZELVO_RECORD_READER("Settings", check_settings);
ZELVO_RECORD_READER("Notifications", check_notifications);

Outcome save_settings(Context& ctx) {
  auto given = settings::settings_from_json(ctx.args.json("settings"));
  if (!given) return fail(given.error());  // the command layer has checked it already
  bool rebuild = false;
  auto saved =
      settings::update_settings([&](settings::Settings& s) { rebuild = settings::merge_saved_settings(s, *given); });
  if (!saved) return fail(saved.error());
  // The settings lock is released before any session is touched.
  if (rebuild) app::start_session_rebuild(app::collect_sessions(ctx.state));
  close_search_view(ctx.app);
  return ok_null();
}

settings::Notifications clamp(settings::Notifications n) {
  n.warn_minutes = std::clamp<std::uint64_t>(n.warn_minutes, 1, 10);
  if (n.stop_minutes) n.stop_minutes = std::clamp<std::uint64_t>(*n.stop_minutes, 5, 60);
  return n;
}

Outcome set_notifications(Context& ctx) {
  auto given = settings::notifications_from_json(ctx.args.json("notifications"));
  if (!given) return fail(given.error());
  const settings::Notifications clamped = clamp(*given);
  auto saved = settings::update_settings([&](settings::Settings& s) { s.notifications = clamped; });
  if (!saved) return fail(saved.error());
  return Answer{settings::notifications_to_json(clamped)};
}

Outcome reset_output_dir(Context&) {
  auto saved = settings::update_settings([](settings::Settings& s) { s.output_dir.reset(); });
  if (!saved) return fail(saved.error());
  return ok_null();
}

Outcome set_save_next_to_source(Context& ctx) {
  const bool on = ctx.args.boolean("on");
  auto saved = settings::update_settings([on](settings::Settings& s) { s.save_next_to_source = on; });
  if (!saved) return fail(saved.error());
  return ok_null();
}

// Stores the prefix already cleaned; an empty text means "no prefix", so after
// this the key is never null (null leaves the default to the document writers).
Outcome set_petition_prefix(Context& ctx) {
  const std::string prefix = petition::sanitize_prefix(std::string_view(ctx.args.text("prefix")));
  auto saved = settings::update_settings([&](settings::Settings& s) { s.petition_prefix = prefix; });
  if (!saved) return fail(saved.error());
  return Answer{Json(prefix)};
}

}  // namespace

ZELVO_COMMAND("save_settings", save_settings);
ZELVO_COMMAND("set_notifications", set_notifications);
ZELVO_COMMAND("reset_output_dir", reset_output_dir);
ZELVO_COMMAND("set_save_next_to_source", set_save_next_to_source);
ZELVO_COMMAND("set_petition_prefix", set_petition_prefix);

}  // namespace zelvo::app
