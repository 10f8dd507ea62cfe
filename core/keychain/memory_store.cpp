#include "keychain/memory_store.h"

namespace zelvo::keychain {

std::expected<std::optional<std::string>, std::string> MemoryStore::read(const Entry& entry) {
  std::lock_guard l(m_);
  if (auto f = failures_.find(Op::read); f != failures_.end()) return std::unexpected(f->second);
  auto it = items_.find({entry.service, entry.account});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemoryStore::write(const Entry& entry, std::string_view data) {
  std::lock_guard l(m_);
  if (auto f = failures_.find(Op::write); f != failures_.end()) return std::unexpected(f->second);
  items_[{entry.service, entry.account}] = std::string(data);
  return {};
}

std::expected<void, std::string> MemoryStore::remove(const Entry& entry) {
  std::lock_guard l(m_);
  if (auto f = failures_.find(Op::remove); f != failures_.end()) return std::unexpected(f->second);
  items_.erase({entry.service, entry.account});
  return {};
}

void MemoryStore::fail(Op op, std::optional<std::string> description) {
  std::lock_guard l(m_);
  if (description) failures_[op] = std::move(*description);
  else failures_.erase(op);
}

void MemoryStore::put_raw(const std::string& account, std::string data) {
  std::lock_guard l(m_);
  items_[{service_, account}] = std::move(data);
}

std::optional<std::string> MemoryStore::raw(const std::string& account) const {
  std::lock_guard l(m_);
  auto it = items_.find({service_, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryStore::size() const {
  std::lock_guard l(m_);
  return items_.size();
}

}  // namespace zelvo::keychain
