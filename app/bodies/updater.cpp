// The updater commands check_update and install_update. Each call builds its
// own updater from the configuration set at start-up and asks the feed anew;
// neither keeps state or touches AppState. A system package's installation
// is left to its package manager, and a build without the update key does not
// update itself: both commands say so instead of trying.
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "commands/command.h"
#include "updater/updater.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

constexpr std::string_view check_failed = "Güncelleme denetlenemedi: ";
constexpr std::string_view install_failed = "Güncelleme kurulamadı: ";
constexpr std::string_view system_package =
    "Bu kurulum bir sistem paketiyle yapılmış; yeni sürümü paket yöneticisiyle kurun.";

// A build made without the key that verifies updates cannot take one.
constexpr std::string_view no_update_key =
    "Bu derleme kendini güncellemez: güncellemeleri doğrulayan imza anahtarı olmadan derlenmiş. Yeni sürümü, bu "
    "sürümü edindiğiniz yerden kurun.";

bool left_to_package_manager(const updater::Config& config) {
  return updater::is_system_package(updater::installed_program(config));
}

bool built_without_key(const updater::Config& config) { return trim(config.pubkey).empty(); }

Outcome check_update(Context& ctx) {
  const auto config = updater::config();
  if (left_to_package_manager(config)) return fail(std::string(system_package));
  if (built_without_key(config)) return fail(std::string(no_update_key));
  auto updater = updater::Updater::create(config, ctx.app.version());
  if (!updater) return fail(std::string(check_failed) + updater.error());
  auto release = updater->check();
  if (!release) return fail(std::string(check_failed) + release.error());
  if (!*release) return ok_null();
  return Answer{Json((*release)->version)};
}

// On success the process is replaced by the new version and no answer is sent.
Outcome install_update(Context& ctx) {
  const auto config = updater::config();
  if (left_to_package_manager(config)) return fail(std::string(system_package));
  if (built_without_key(config)) return fail(std::string(no_update_key));
  auto updater = updater::Updater::create(config, ctx.app.version());
  if (!updater) return fail(updater.error());
  auto release = updater->check();
  if (!release) return fail(release.error());
  if (!*release) return ok_null();
  if (auto installed = updater->download_and_install(**release); !installed)
    return fail(std::string(install_failed) + installed.error());
  return ok_null();  // only reached when the restart hook returns (tests)
}

}  // namespace

ZELVO_COMMAND("check_update", check_update);
ZELVO_COMMAND("install_update", install_update);

}  // namespace zelvo::app
