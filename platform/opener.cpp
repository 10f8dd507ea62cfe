#include "platform/opener.h"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "base/detail_log.h"
#include "base/error.h"

namespace zelvo::platform {

namespace {

// GLib's own English words go to the log; the caller's sentence names what
// could not be done.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "bilinmeyen hata";
  if (error) g_error_free(error);
  return text;
}

// What the desktop opens a URI with. `no_program` is the Turkish reason when
// no program is set up for it, as on many Linux desktops, `refused` when the
// program could not do it.
Result<void> launch_uri(const std::string& uri, std::string_view no_program,
                        std::string_view refused = "masaüstü bu isteği yerine getiremedi") {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  const bool none = error && error->domain == G_IO_ERROR &&
                    (error->code == G_IO_ERROR_NOT_SUPPORTED || error->code == G_IO_ERROR_NOT_FOUND);
  log_detail("opener", take_error(error));
  return fail(std::string(none ? no_program : refused));
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return fail("mutlak bir yol değil");
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  if (out.empty()) return fail("yol bir adrese çevrilemedi");
  return out;
}

// org.freedesktop.FileManager1.ShowItems on the session bus.
Result<void> show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_error(error));
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(^ass)", uris, ""), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return fail(take_error(error));
  g_variant_unref(reply);
  return {};
}

class GioOpener final : public commands::Opener {
 public:
  Result<void> open_url(const std::string& url) override {
    if (url.empty()) return fail("adres boş");
    for (unsigned char c : url)
      if (c < 0x20 || c == 0x7f) return fail("adreste denetim karakteri var");
    return launch_uri(url, "bağlantıyı açacak bir program bulunamadı");
  }

  Result<void> open_path(const std::filesystem::path& path) override {
    auto uri = file_uri(path);
    if (!uri) return fail(uri.error());
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return fail("dosya bulunamadı");
    return launch_uri(*uri, "bu dosya türünü açacak bir program bulunamadı");
  }

  Result<void> reveal(const std::filesystem::path& path) override {
    auto uri = file_uri(path);
    if (!uri) return fail(uri.error());
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return fail("dosya bulunamadı");
    auto shown = show_items(*uri);
    if (shown) return {};
    // No file manager answers on D-Bus: open the folder that holds the item.
    auto parent = file_uri(path.parent_path());
    if (!parent) return fail(parent.error());
    auto opened = launch_uri(*parent, "Klasör açılamadı: bu bilgisayarda klasörleri gösteren bir dosya yöneticisi bulunamadı.",
                             "Klasör açılamadı: dosya yöneticisi bu isteği yerine getiremedi.");
    if (!opened) log_detail("opener", shown.error());
    return opened;
  }
};

}  // namespace

std::unique_ptr<commands::Opener> make_gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace zelvo::platform
