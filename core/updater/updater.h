// The application updater: asks the release feed whether a newer version
// exists, downloads it, verifies its minisign signature against the
// configured public key, installs it (install.h) and restarts the program.
//
// Nothing is unpacked or run before the signature holds. Feed and download
// addresses must use https (plain http only towards this computer). Error
// texts of the feed, the download and the installation are the updater's own
// descriptions in English; those of the set-up (create) are ours, in Turkish.
// The commands put their Turkish step in front.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace zelvo::updater {

// The platform key of this build in a feed's "platforms" ("linux-x86_64").
std::string default_target();

struct Config {
  std::vector<std::string> endpoints;  // release feeds, tried in order
  std::string pubkey;                  // base64 text of the minisign .pub file
  std::string target = default_target();
  // The installed program; unset: the running one (/proc/self/exe).
  std::optional<std::filesystem::path> program;
  // Starts `program` in place of this process and so returns only when that
  // failed. Unset: execv with this process's arguments.
  std::function<Result<void>(const std::filesystem::path& program)> restart;
  std::size_t max_feed_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t{1} << 30;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds read_timeout{60'000};
};

// The process-wide configuration: the program sets it from its shell
// configuration at start-up; tests set their own.
void set_config(Config config);
Config config();

// What a successful check offers.
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Reads a feed: "version" (required), "notes", "pub_date", and the download as
// "platforms"[target] {"url", "signature"} when "platforms" is present, else
// as top-level "url" and "signature". A release that is not newer than
// `running` is no release (the download part is then not needed).
Result<std::optional<Release>> evaluate_feed(const Json& feed, const SemVer& running, std::string_view target);

// The installed program the configuration names: `program`, else the running one.
std::filesystem::path installed_program(const Config& config);

// True when `program` (resolved) lies under /usr outside a versions/current
// layout: a system package's installation, which its package manager updates.
bool is_system_package(const std::filesystem::path& program);

// Replaces the process with `program`, handing it this process's arguments.
// Returns only on failure.
Result<void> exec_program(const std::filesystem::path& program);

class Updater {
 public:
  // Fails when the configuration cannot serve: no endpoint, an endpoint that
  // is not https, a public key that is not a minisign key, or a running
  // version that is not a semantic version.
  static Result<Updater> create(Config config, std::string_view running_version);

  // One feed request per endpoint until one answers; 204 means no update.
  Result<std::optional<Release>> check(std::stop_token stop = {}) const;

  // Downloads, verifies, installs and restarts. A program outside the
  // versions/current layout fails before anything is downloaded. On failure
  // the installed application is as it was. Returns only on failure, or when
  // a test's restart hook returns.
  Result<void> download_and_install(const Release& release, std::stop_token stop = {}) const;

  // The download alone: the body of a 2xx answer to the release's "url".
  Result<std::string> download(const Release& release, std::stop_token stop = {}) const;

 private:
  Updater(Config config, SemVer running, MinisignKey key)
      : config_(std::move(config)), running_(std::move(running)), key_(key) {}
  Config config_;
  SemVer running_;
  MinisignKey key_;
};

}  // namespace zelvo::updater
