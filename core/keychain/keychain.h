// The application's secrets in the system keychain: the desktop key, the
// profile, provider API keys and the portal logins. One item per entry name,
// identified by the application's bundle identifier (service) and the entry
// name (account). Secrets are never stored anywhere else and never logged.
//
// The keychain layer is a Store: the Secret Service (libsecret) in the
// application, an in-memory store in tests. The process-wide store is set at
// start-up with set_store(); until then every operation fails.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::keychain {

// The identity of one keychain item.
struct Entry {
  std::string service;
  std::string account;
};

// One keychain backend. Failures are the backend's own description; the
// functions below wrap them in the application's sentences.
class Store {
 public:
  virtual ~Store() = default;
  // The service every item of this store is filed under (the bundle identifier).
  virtual std::string service() const = 0;
  // The item's data as stored, or nullopt when there is no such item.
  virtual std::expected<std::optional<std::string>, std::string> read(const Entry& entry) = 0;
  // Adds the item or replaces its data.
  virtual std::expected<void, std::string> write(const Entry& entry, std::string_view data) = 0;
  // Removes the item; a missing item is not a failure.
  virtual std::expected<void, std::string> remove(const Entry& entry) = 0;
};

// The process-wide store (safe to call from any thread).
std::shared_ptr<Store> store();
// Installs the process-wide store; nullptr installs the store that refuses everything.
void set_store(std::shared_ptr<Store> store);

// The item's identity, or "Anahtar zinciri açılamadı: {}" (an empty name is refused).
Result<Entry> keychain_entry(const Store& store, std::string_view name);
// The stored text exactly as written, or nullopt when there is no item;
// "Anahtar zincirinden okunamadı: {}" for any other outcome, data that is not
// UTF-8 included.
Result<std::optional<std::string>> keychain_get(Store& store, std::string_view name);
// "Anahtar zincirine yazılamadı: {}" on failure.
Result<void> keychain_set(Store& store, std::string_view name, std::string_view value);
// A missing item counts as success; "Anahtar zincirinden silinemedi: {}" otherwise.
Result<void> keychain_delete(Store& store, std::string_view name);

// The same on the process-wide store.
Result<Entry> keychain_entry(std::string_view name);
Result<std::optional<std::string>> keychain_get(std::string_view name);
Result<void> keychain_set(std::string_view name, std::string_view value);
Result<void> keychain_delete(std::string_view name);

// The bundle identifier of this build.
std::string_view bundle_identifier();

}  // namespace zelvo::keychain
