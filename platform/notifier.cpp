#include "platform/notifier.h"

#include <libnotify/notify.h>

#include <mutex>

namespace zelvo::platform {

namespace {

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Result<void> notify(const std::string& title, const std::string& body, bool sound) override {
    std::lock_guard l(m_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail("bildirim hizmetine bağlanılamadı");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    if (sound) {
      notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
    } else {
      notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
      std::string text = error && error->message ? error->message : "bilinmeyen hata";
      if (error) g_error_free(error);
      return fail(text);
    }
    return {};
  }

 private:
  std::mutex m_;
  std::string app_name_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_libnotify_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace zelvo::platform
