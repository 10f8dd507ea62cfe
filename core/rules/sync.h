// Synchronisation of the rules folder and of the firm profile with the vendor
// service. Both directions are decided by timestamps alone: a file's
// modification time against the service's `updated_ts` (whole Unix seconds).
// Every file written from the service carries the service's time, so that the
// next run finds both sides equal. `.eşitleme.json` in the rules folder keeps,
// per slug, the time at which both sides last agreed; it tells a rule deleted
// on this device from a rule that is new on the service.
//
// One lock serialises every run and every command that writes the synchronised
// files, so that two runs never interleave their writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/sync.h"
#include "rules/firm.h"
#include "rules/rules.h"

namespace zelvo::rules {

// ---- Records of the service ---------------------------------------------------

// One rule as the service keeps it; deleted records stay as tombstones.
struct RemoteRule {
  std::string slug;
  std::string topic;
  std::vector<std::string> applies_to;
  bool always = false;
  std::string body;
  std::int64_t updated_ts = 0;
  bool deleted = false;

  bool operator==(const RemoteRule&) const = default;
};

// All seven keys required, unknown keys ignored. The error is the reason.
Result<RemoteRule> remote_rule_from_json(const Json& value);
// The list reply {"rules": [...]}.
Result<std::vector<RemoteRule>> rules_reply_from_json(const Json& value);

// The upload reply {"rule": ..., "kept": ...}; kept "server" means the
// service kept its own version.
struct SavedRule {
  RemoteRule rule;
  std::string kept;
};
Result<SavedRule> saved_reply_from_json(const Json& value);

// The upload body: topic, applies_to, always, body, updated_at ("@" + seconds).
Json rule_upload_body(const Rule& rule);

// A slug the service sent that may name a file: see is_acceptable_outside_slug.
bool usable_service_slug(std::string_view slug) noexcept;

// One path segment: letters, digits, "-._~!$&'()*+,;=:@" stay, every other
// byte (including "%", "/", "?", "#", space and non-ASCII) is %XX.
std::string path_segment(std::string_view text);

// The firm reply {"firm": Firm or null, "updated_ts": integer or null}; a
// missing key counts as null.
struct RemoteFirm {
  std::optional<Firm> firm;
  std::optional<std::int64_t> updated_ts;
};
Result<RemoteFirm> firm_reply_from_json(const Json& value);

// The firm upload body: the JSON form of Bürom.json, then updated_at.
Json firm_upload_body(const Firm& firm, std::int64_t modified);

// ---- Sync state ---------------------------------------------------------------

inline constexpr std::string_view sync_state_name = ".eşitleme.json";
using SyncState = std::map<std::string, std::int64_t>;

// A missing or unusable file (not JSON, not an object of integers, text after
// the value) reads as an empty state.
SyncState read_sync_state(const fs::path& rules_folder);
// Two-space JSON, one entry a line in ascending byte order of the slug, no
// line feed at the end; "{}" when empty.
std::string sync_state_text(const SyncState& state);

// ---- Superseded defaults ------------------------------------------------------

struct SupersededDefault {
  std::string slug;
  std::string text;  // the whole earlier rule file
};
// The three earlier default texts, in their fixed order.
const std::vector<SupersededDefault>& superseded_defaults();

// ---- Runs --------------------------------------------------------------------

// The lock of every synchronisation; held for a whole run.
FairMutex& sync_mutex();
using SyncGuard = std::unique_lock<FairMutex>;
SyncGuard lock_sync();

// Where the service is: {api} is the service base address + "/api/desktop".
struct ServiceLink {
  const http::Client* client = nullptr;
  std::string api;
  std::string key;
  std::stop_token stop;
};

// Which side wins the firm profile.
enum class FirmPreference {
  newer,  // the later timestamp wins
  local,  // the user has just saved: a local profile is uploaded whatever the times
};

// Brings Bürom.json and the service's copy into step. Before any write from
// the service that changes the file, the file is backed up. Errors: "Büro
// bilgileri eşitlenemedi: " and the transport reason, or the writer's text.
// The caller holds the synchronisation lock.
Result<void> sync_firm(const SyncGuard& held, const ServiceLink& link, const fs::path& documents,
                       FirmPreference preference = FirmPreference::newer);

struct RulesSyncReply {
  int rules = 0;          // rules in the folder after the run
  bool installed = false; // this run wrote the default rules into an empty folder
  std::string folder;     // the rules folder as displayed text
};
// {"rules", "installed", "folder"} in this order.
Json rules_sync_json(const RulesSyncReply& reply);

// How a run reads the rules folder (tests substitute a failing reader).
using FolderScan = std::function<Result<RuleScan>(const fs::path&)>;

// The whole rules run, then the firm profile, under the synchronisation lock.
// A folder that exists but cannot be listed fails the run before any write
// ("Kurallar eşitlenemedi: " and the system's text); a rule file that exists
// but cannot be read takes no step and keeps its state entry. Transport
// failures: "Kurallar eşitlenemedi: " and the reason. The state file is
// written only when every planned step succeeded.
Result<RulesSyncReply> sync_rules(const ServiceLink& link, const fs::path& documents, const FolderScan& scan = {});

}  // namespace zelvo::rules
