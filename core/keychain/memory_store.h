// An in-memory keychain for tests, with injected failures.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "keychain/keychain.h"

namespace zelvo::keychain {

class MemoryStore final : public Store {
 public:
  enum class Op { read, write, remove };

  explicit MemoryStore(std::string service = "com.vadrizelvo.test") : service_(std::move(service)) {}

  std::string service() const override { return service_; }
  std::expected<std::optional<std::string>, std::string> read(const Entry& entry) override;
  std::expected<void, std::string> write(const Entry& entry, std::string_view data) override;
  std::expected<void, std::string> remove(const Entry& entry) override;

  // Every later call of that kind fails with `description` (nullopt: works again).
  void fail(Op op, std::optional<std::string> description);
  // Stores raw bytes as another program could (invalid UTF-8 included).
  void put_raw(const std::string& account, std::string data);
  std::optional<std::string> raw(const std::string& account) const;
  std::size_t size() const;

 private:
  std::string service_;
  mutable std::mutex m_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::map<Op, std::string> failures_;
};

}  // namespace zelvo::keychain
