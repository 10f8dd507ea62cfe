#include "platform/notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string_view>

#include "base/detail_log.h"
#include "base/text.h"

namespace zelvo::platform {

namespace {

// Whether the notification server reads markup in a body; one that does not
// shows the text as it is, so that only then the text is escaped.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyNotifier final : public commands::DesktopNotifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Result<void> notify(const std::string& title, const std::string& body, bool sound) override {
    std::lock_guard l(m_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail("bildirim hizmetine bağlanılamadı");
    // A body may carry outside text (a research server's error, say): as
    // markup, "<img …>" or "<a …>" in it would be read as such.
    std::string text = body;
    if (!body.empty() && server_reads_body_markup()) {
      const std::string valid = lossy_utf8(body);  // the escaper reads UTF-8 only
      gchar* escaped = g_markup_escape_text(valid.c_str(), static_cast<gssize>(valid.size()));
      text = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), text.empty() ? nullptr : text.c_str(), nullptr);
    if (sound) {
      notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
    } else {
      notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
      // GLib's D-Bus words ("GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: …") go to the log.
      log_detail("notify", error && error->message ? error->message : "bilinmeyen hata");
      if (error) g_error_free(error);
      return fail("bu masaüstünde bildirimleri gösteren bir hizmet yanıt vermedi");
    }
    return {};
  }

 private:
  std::mutex m_;
  std::string app_name_;
};

}  // namespace

std::unique_ptr<commands::DesktopNotifier> make_libnotify_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace zelvo::platform
