#include "updater/updater.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/http.h"
#include "updater/install.h"

namespace zelvo::updater {

namespace fs = std::filesystem;

namespace {

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}
Config& config_slot() {
  static Config c;
  return c;
}

// One installation at a time in this process.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

bool is_allowed_address(std::string_view url) {
  return url.starts_with("https://") || (url.starts_with("http://") && http::is_loopback_url(url));
}

std::string failure_text(const http::Failure& failure) {
  std::string causes;
  for (const auto& c : failure.causes) causes += (causes.empty() ? "" : ": ") + c;
  switch (failure.kind) {
    case http::Failure::Kind::timeout:
      return fmt::format("operation timed out for url ({}){}{}", failure.url, causes.empty() ? "" : ": ", causes);
    case http::Failure::Kind::stopped:
      return "the request was stopped";
    case http::Failure::Kind::body:
      return fmt::format("error decoding response body{}{}", causes.empty() ? "" : ": ", causes);
    default:
      return fmt::format("error sending request for url ({}){}{}", failure.url, causes.empty() ? "" : ": ", causes);
  }
}

std::string status_text(int status) {
  const std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

struct Fetched {
  http::Response head;
  std::string body;
};

// GET with a size limit on the body.
Result<Fetched> fetch(const Config& config, const std::string& url, std::string_view accept, std::size_t limit,
                      std::string_view what, std::stop_token stop) {
  http::ClientOptions options;
  options.connect_timeout = config.connect_timeout;
  options.read_timeout = config.read_timeout;
  // The feed and the download are fetched only from the addresses checked above:
  // a redirect could lead to plain http or to another host.
  options.max_redirects = 0;
  auto client = http::Client::create(options);
  if (!client) return fail(client.error());
  Fetched out;
  bool too_large = false;
  auto request = http::Request::get(url).header("Accept", std::string(accept));
  auto head = client->stream(
      request,
      [&](const http::Response&, std::string_view chunk) {
        if (out.body.size() + chunk.size() > limit) {
          too_large = true;
          return false;
        }
        out.body.append(chunk);
        return true;
      },
      stop);
  if (!head) return fail(failure_text(head.error()));
  if (too_large) return fail(fmt::format("the {} is larger than {} bytes", what, limit));
  out.head = std::move(*head);
  return out;
}

Result<std::string> text_field(const Json& object, std::string_view key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(fmt::format("the {} has no `{}`", where, key));
  if (!it->is_string()) return fail(fmt::format("`{}` of the {} is not a string but {}", key, where, json_kind(*it)));
  return it->get<std::string>();
}

std::string optional_text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string default_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

void set_config(Config config) {
  std::lock_guard lock(config_mutex());
  config_slot() = std::move(config);
}

Config config() {
  std::lock_guard lock(config_mutex());
  return config_slot();
}

Result<std::optional<Release>> evaluate_feed(const Json& feed, const SemVer& running, std::string_view target) {
  if (!feed.is_object()) return fail("the release feed is not a JSON object");
  auto version_text = text_field(feed, "version", "release feed");
  if (!version_text) return fail(version_text.error());
  auto version = parse_semver(*version_text);
  if (!version) return fail(fmt::format("Unable to extract the new version: {}", version.error()));
  if (compare_semver(*version, running) <= 0) return std::optional<Release>();

  Release release;
  release.version = semver_text(*version);
  release.notes = optional_text(feed, "notes");
  release.pub_date = optional_text(feed, "pub_date");
  const Json* download = &feed;
  std::string where = "release feed";
  if (const auto platforms = feed.find("platforms"); platforms != feed.end()) {
    if (!platforms->is_object()) return fail("`platforms` of the release feed is not an object");
    const auto entry = platforms->find(target);
    if (entry == platforms->end())
      return fail(fmt::format("the platform `{}` was not found in the response `platforms` object", target));
    if (!entry->is_object()) return fail(fmt::format("the platform entry `{}` is not an object", target));
    download = &*entry;
    where = fmt::format("platform entry `{}`", target);
  }
  auto url = text_field(*download, "url", where);
  if (!url) return fail(url.error());
  auto signature = text_field(*download, "signature", where);
  if (!signature) return fail(signature.error());
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return std::optional<Release>(std::move(release));
}

fs::path installed_program(const Config& config) { return config.program.value_or(fs::path("/proc/self/exe")); }

bool is_system_package(const fs::path& program) {
  std::error_code ec;
  const fs::path exe = fs::canonical(program, ec);
  return !ec && exe.string().starts_with("/usr/") && !find_install_layout(exe);
}

Result<void> exec_program(const fs::path& program) {
  auto cmdline = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (cmdline) {
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\0'), rest.size());
      args.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  if (args.empty()) args.emplace_back();
  args[0] = program.string();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return fail(errno_text(errno));
}

Result<Updater> Updater::create(Config config, std::string_view running_version) {
  if (config.endpoints.empty()) return fail("güncelleme kaynağı ayarlanmamış");
  for (const auto& e : config.endpoints)
    if (!is_allowed_address(e)) return fail(fmt::format("güncelleme kaynağı {} https kullanmıyor", e));
  auto key = parse_public_key(config.pubkey);
  if (!key) return fail(fmt::format("güncellemelerin imza anahtarı kullanılamıyor: {}", key.error()));
  auto running = parse_semver(running_version);
  if (!running) return fail(fmt::format("çalışan sürüm `{}` bir anlamsal sürüm değil", running_version));
  return Updater(std::move(config), std::move(*running), *key);
}

Result<std::optional<Release>> Updater::check(std::stop_token stop) const {
  std::string last_error;
  for (const auto& endpoint : config_.endpoints) {
    auto fetched = fetch(config_, endpoint, "application/json", config_.max_feed_bytes, "release feed", stop);
    if (!fetched) {
      last_error = fetched.error();
      continue;
    }
    if (fetched->head.status == 204) return std::optional<Release>();
    if (!fetched->head.is_success()) {
      last_error = fmt::format("Could not fetch a valid release JSON from the remote: status {}",
                               status_text(fetched->head.status));
      continue;
    }
    auto feed = parse_json_strict(fetched->body);
    if (!feed) {
      last_error = fmt::format("the release feed is not valid JSON: {}", feed.error());
      continue;
    }
    return evaluate_feed(*feed, running_, config_.target);
  }
  return fail(last_error);
}

Result<std::string> Updater::download(const Release& release, std::stop_token stop) const {
  if (!is_allowed_address(release.url)) return fail(fmt::format("the download address {} does not use https", release.url));
  auto fetched = fetch(config_, release.url, "application/octet-stream", config_.max_download_bytes, "update", stop);
  if (!fetched) return fail(fetched.error());
  if (!fetched->head.is_success())
    return fail(fmt::format("Download request failed with status: {}", status_text(fetched->head.status)));
  return std::move(fetched->body);
}

Result<void> Updater::download_and_install(const Release& release, std::stop_token stop) const {
  auto layout = find_install_layout(installed_program(config_));
  if (!layout) return fail(layout.error());
  auto bytes = download(release, stop);
  if (!bytes) return fail(bytes.error());
  if (auto verified = verify_signature(*bytes, release.signature, key_); !verified)
    return fail(fmt::format("the update's signature is not valid: {}", verified.error()));

  std::lock_guard lock(install_mutex());
  auto installed = install_archive(*layout, release.version, *bytes);
  if (!installed) return fail(installed.error());
  auto started = config_.restart ? config_.restart(installed->program) : exec_program(installed->program);
  if (!started) {
    undo_install(*installed);
    return fail(fmt::format("the new version could not be started: {}", started.error()));
  }
  return {};
}

}  // namespace zelvo::updater
