#include "keychain/keychain.h"

#include <atomic>

#include <fmt/format.h>

#include "base/text.h"

namespace zelvo::keychain {

namespace {

class UnavailableStore final : public Store {
 public:
  std::string service() const override { return std::string(bundle_identifier()); }
  std::expected<std::optional<std::string>, std::string> read(const Entry&) override {
    return std::unexpected(std::string(reason));
  }
  std::expected<void, std::string> write(const Entry&, std::string_view) override {
    return std::unexpected(std::string(reason));
  }
  std::expected<void, std::string> remove(const Entry&) override { return std::unexpected(std::string(reason)); }

 private:
  static constexpr std::string_view reason = "anahtar zinciri hizmeti hazır değil";
};

std::atomic<std::shared_ptr<Store>>& installed() {
  static std::atomic<std::shared_ptr<Store>> s{std::make_shared<UnavailableStore>()};
  return s;
}

}  // namespace

std::string_view bundle_identifier() { return ZELVO_BUNDLE_ID; }

std::shared_ptr<Store> store() { return installed().load(); }

void set_store(std::shared_ptr<Store> s) {
  installed().store(s ? std::move(s) : std::make_shared<UnavailableStore>());
}

Result<Entry> keychain_entry(const Store& store, std::string_view name) {
  if (name.empty()) return fail("Anahtar zinciri açılamadı: anahtar adı boş olamaz");
  if (name.find('\0') != std::string_view::npos || !is_valid_utf8(name))
    return fail("Anahtar zinciri açılamadı: anahtar adı geçersiz");
  return Entry{store.service(), std::string(name)};
}

Result<std::optional<std::string>> keychain_get(Store& store, std::string_view name) {
  auto entry = keychain_entry(store, name);
  if (!entry) return fail(entry.error());
  auto data = store.read(*entry);
  if (!data) return fail(fmt::format("Anahtar zincirinden okunamadı: {}", data.error()));
  if (*data && !is_valid_utf8(**data))
    return fail("Anahtar zincirinden okunamadı: kayıtlı değer geçerli UTF-8 metni değil");
  return std::move(*data);
}

Result<void> keychain_set(Store& store, std::string_view name, std::string_view value) {
  auto entry = keychain_entry(store, name);
  if (!entry) return fail(entry.error());
  if (auto done = store.write(*entry, value); !done)
    return fail(fmt::format("Anahtar zincirine yazılamadı: {}", done.error()));
  return {};
}

Result<void> keychain_delete(Store& store, std::string_view name) {
  auto entry = keychain_entry(store, name);
  if (!entry) return fail(entry.error());
  if (auto done = store.remove(*entry); !done)
    return fail(fmt::format("Anahtar zincirinden silinemedi: {}", done.error()));
  return {};
}

Result<Entry> keychain_entry(std::string_view name) { return keychain_entry(*store(), name); }
Result<std::optional<std::string>> keychain_get(std::string_view name) { return keychain_get(*store(), name); }
Result<void> keychain_set(std::string_view name, std::string_view value) { return keychain_set(*store(), name, value); }
Result<void> keychain_delete(std::string_view name) { return keychain_delete(*store(), name); }

}  // namespace zelvo::keychain
