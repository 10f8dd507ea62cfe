#include "keychain/secret_service.h"

#include <libsecret/secret.h>
#include <pthread.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace zelvo::keychain {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "com.vadrizelvo.desktop.Secret";
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public Store {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  std::string service() const override { return service_; }

  std::expected<std::optional<std::string>, std::string> read(const Entry& entry) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            entry.service.c_str(), "account", entry.account.c_str(),
                                                            nullptr);
    if (error) {
      if (value) secret_value_unref(value);
      return std::unexpected(take_error(error, "Secret Service hatası"));
    }
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string out(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, std::string> write(const Entry& entry, std::string_view data) override {
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    const std::string label = fmt::format("Vadri Zelvo: {}", entry.account);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                          nullptr, &error, "service", entry.service.c_str(),
                                                          "account", entry.account.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok || error) return std::unexpected(take_error(error, "kayıt yapılamadı"));
    return {};
  }

  std::expected<void, std::string> remove(const Entry& entry) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "account",
                               entry.account.c_str(), nullptr);
    // FALSE without an error: there was no such item, which is success here.
    if (error) return std::unexpected(take_error(error, "silme yapılamadı"));
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::shared_ptr<Store> secret_service_store(std::string service) {
  return std::make_shared<SecretServiceStore>(std::move(service));
}

void warm_up_secret_service() {
  // Without an announced session bus the connection would start one
  // (autolaunch): that is left to the first read, after the window shows.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  bool bus = address && *address;
  if (!bus && runtime && *runtime) {
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    bus = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
  }
  if (!bus) return;
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "keychain_warmup");
      GError* error = nullptr;
      // The service stays cached inside libsecret: this reference is its own.
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
      if (error) g_error_free(error);
      if (service) g_object_unref(service);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the first read connects.
  }
}

}  // namespace zelvo::keychain
