// Handing things over to the desktop: open_url, open_external, reveal_path,
// notification_test and open_notification_settings. All answer at once and
// never wait for the user; the ones that go through the desktop's opener or
// notification service (D-Bus, another program) run off the main thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/process.h"
#include "commands/command.h"
#include "diag/log.h"
#include "keychain/service.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view invalid_address = "Geçersiz adres.";

// A page of the vendor's service, given by its path. Only the base address
// itself or a path on it is opened: anything else ("@other.host/…", "evil.com")
// would change the host the browser goes to.
Outcome open_url(Context& ctx) {
  const std::string& path = ctx.args.text("path");
  if (!path.empty() && !path.starts_with('/')) return fail(std::string(invalid_address));
  if (auto opened = ctx.app.opener().open_url(keychain::service_base_url() + path); !opened) return fail(opened.error());
  return ok_null();
}

Outcome open_external(Context& ctx) {
  const std::string& url = ctx.args.text("url");
  if (!url.starts_with("https://")) return fail(std::string(invalid_address));
  if (auto opened = ctx.app.opener().open_url(url); !opened) return fail(fmt::format("Tarayıcı açılamadı: {}", opened.error()));
  return ok_null();
}

Outcome reveal_path(Context& ctx) {
  std::error_code ec;
  const fs::path target = fs::canonical(fs::path(ctx.args.text("path")), ec);
  if (ec) return fail(system_text(ec));
  if (auto shown = ctx.app.opener().reveal(target); !shown) return fail(shown.error());
  return ok_null();
}

Outcome notification_test(Context& ctx) {
  const bool sound = ctx.args.boolean("sound");
  if (auto shown = ctx.app.notifier().notify("Vadri Zelvo", "Deneme bildirimi: bildirimler çalışıyor.", sound); !shown) {
    const std::string text = fmt::format("Bildirim gönderilemedi: {}", shown.error());
    diag::write_log_line("notify", text);
    return fail(text);
  }
  diag::write_log_line("notify", "Deneme bildirimi gönderildi.");
  return Answer{Json("Deneme bildirimi gönderildi. Görmediyseniz sistem bildirim ayarlarını kontrol edin.")};
}

// The notification settings of the desktops that have a page for them, in the
// order they are tried. The first program found on PATH is started.
const std::vector<std::vector<std::string>>& notification_settings_programs() {
  static const std::vector<std::vector<std::string>> programs = {
      {"gnome-control-center", "notifications"},
      {"systemsettings", "kcm_notifications"},
      {"xfce4-notifyd-config"},
  };
  return programs;
}

Result<void> start_detached(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  options.die_with_parent = false;  // the user's settings window stays open after we quit
  auto child = Process::spawn(options);
  if (!child) return fail(child.error());
  // The settings window lives on its own; a thread of its own reaps it when it closes.
  std::thread([child = std::move(*child)]() mutable { child.run(nullptr, nullptr); }).detach();
  return {};
}

Outcome open_notification_settings(Context&) {
  for (const auto& argv : notification_settings_programs()) {
    if (!find_program(argv.front())) continue;
    if (auto started = start_detached(argv); !started) return fail(fmt::format("Bildirim ayarları açılamadı: {}", started.error()));
    return ok_null();
  }
  return fail(fmt::format("Bildirim ayarları açılamadı: {}", "bu masaüstünde bildirim ayarları programı bulunamadı"));
}

}  // namespace

ZELVO_COMMAND_OFF_MAIN("open_url", open_url);
ZELVO_COMMAND_OFF_MAIN("open_external", open_external);
ZELVO_COMMAND_OFF_MAIN("reveal_path", reveal_path);
ZELVO_COMMAND_OFF_MAIN("notification_test", notification_test);
ZELVO_COMMAND("open_notification_settings", open_notification_settings);

}  // namespace zelvo::app
