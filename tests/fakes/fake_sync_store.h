// The vendor service's rules and firm stores as the real service keeps them,
// attached to a FakeVendorService (its routes take the place of the vendor's
// simple ones): every record carries `updated_ts` from the service's own
// clock, a deleted rule stays as a tombstone, and an upload older than the
// stored record is answered with the stored record and kept "server".
//
// Failures and delays are scripted per request ("PUT /api/desktop/rules/x").
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakes/fake_vendor.h"

namespace zelvo::testing {

class FakeSyncStore {
 public:
  explicit FakeSyncStore(FakeVendorService& vendor);
  FakeSyncStore(const FakeSyncStore&) = delete;
  FakeSyncStore& operator=(const FakeSyncStore&) = delete;

  // Hold while changing the fields below from a test.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(m_); }

  // The service's clock: each change is stamped with `clock`, which then moves
  // one second on, so that no two changes share a time.
  std::int64_t clock = 1'700'000'000;

  // slug → {slug, topic, applies_to, always, body, updated_ts, deleted}.
  std::map<std::string, Json> rules;
  // The firm profile (null when none) and its time (none until the first change).
  Json firm = nullptr;
  std::optional<std::int64_t> firm_ts;

  // Uploads of these slugs are answered with the stored record and kept "server".
  std::set<std::string> keep_server;
  // Uploads of the first slug are answered with the stored record of the second,
  // kept "server" (a service that answers about another rule).
  std::map<std::string, std::string> answer_as;
  // "METHOD /path" → status to refuse that request with.
  std::map<std::string, int> refuse;
  // "METHOD /path" → time to wait before answering.
  std::map<std::string, std::chrono::milliseconds> delay;

  static Json rule_record(const std::string& slug, const std::string& topic, const std::vector<std::string>& applies_to,
                          bool always, const std::string& body, std::int64_t updated_ts, bool deleted = false);

  // The rules and firm requests that reached the service since request number
  // `from` of the vendor's log, as "METHOD /target".
  std::vector<std::string> calls(std::size_t from = 0) const;
  std::vector<RawRequest> requests(std::size_t from = 0) const;
  // The current length of the vendor's request log, for calls(from).
  std::size_t mark() const { return vendor_.server().request_count(); }

 private:
  bool admit(const RawRequest& r, Exchange& ex);
  std::int64_t stamp() { return clock++; }

  FakeVendorService& vendor_;
  std::mutex m_;
};

}  // namespace zelvo::testing
