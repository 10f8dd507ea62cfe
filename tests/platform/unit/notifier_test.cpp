// The libnotify notifier against a notification service of its own on a
// private session bus: what the service receives, with and without markup.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/detail_log.h"
#include "platform/notifier.h"

namespace zelvo::platform {
namespace {

// A private test bus keeps these tests apart from the user's desktop. NotificationService owns the
// notification name there and runs a GLib loop in its own thread, while the test thread calls the
// notifier and compares what arrived. The mutex guards the state, the markup switch and the
// received list, which both threads use. The second test leaves the name unowned and watches the
// error and the detail log instead. Both shut libnotify down before the bus goes away. This XML
// gives GDBus the methods and signatures to accept for the service.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

// The freedesktop notification service, served from a thread of its own on
// the bus at `address`; it records the summary and body of every Notify.
class NotificationService {
 public:
  explicit NotificationService(const std::string& address) {
    // The address is captured by value, so the thread has its own copy and does not depend on the
    // caller's string.
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock l(m_);
    // Waits until the thread has either taken the name or given up. A failure ends the wait too,
    // so the test must ask ready() before it goes on.
    cv_.wait(l, [&] { return state_ != State::starting; });
  }
  ~NotificationService() {
    // Without a loop the thread has already run to its end or is about to, and joining is enough.
    // With one, the loop must be told to stop, or the join would wait forever.
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard l(m_);
    return state_ == State::ready;
  }
  void set_markup(bool on) {
    std::lock_guard l(m_);
    markup_ = on;
  }
  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard l(m_);
    return received_;
  }

 private:
  enum class State { starting, ready, failed };

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls for an object in the context that was the thread's default when the
    // object was registered. Pushing this one first makes on_call run in this thread's loop.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // Opens a connection of its own rather than the process's shared one, so the service and
    // libnotify are separate peers on the bus. The message bus flag makes GDBus perform the
    // initial Hello exchange.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
    static const GDBusInterfaceVTable vtable{&NotificationService::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that finds the name can
    // already call it. An id of 0 means failure, and then the name is not requested.
    const guint object = node ? g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                                  node->interfaces[0], &vtable, this, nullptr, &error)
                              : 0;
    bool named = false;
    if (object) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // Any other result means that the name is not ours, and the service then reports failed.
        named = result == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    // The steps share one error pointer. That works because each step is skipped once an earlier
    // one has failed, so it is set at most once.
    if (error) g_error_free(error);
    // Set before the state changes under the mutex, so the constructing thread is sure to see the
    // final loop_ when its wait ends.
    loop_ = named ? g_main_loop_new(context, FALSE) : nullptr;
    {
      std::lock_guard l(m_);
      state_ = named ? State::ready : State::failed;
    }
    cv_.notify_all();
    if (loop_) {
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    // Cleanup runs on success and failure alike, so each handle is tested first. The object goes
    // before its connection, and the context last.
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<NotificationService*>(user);
    const std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      {
        std::lock_guard l(self->m_);
        // This capability is what tells a client that the body is read as markup, so the test
        // switches the server's kind by this one entry.
        if (self->markup_) g_variant_builder_add(&caps, "s", "body-markup");
      }
      // The "(as)" format consumes the builder, and the invocation takes over the new value, so
      // neither needs to be freed here.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      // Arguments count from 0: application name, replaced id, icon, summary, body. The "&s"
      // format lends pointers into parameters, so the texts are copied into received_ before the
      // call returns.
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      {
        std::lock_guard l(self->m_);
        self->received_.emplace_back(summary, body);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "deneme", "zelvo", "1", "1.2"));
    } else {
      // CloseNotification ends here; it has no output arguments, so an empty reply completes it.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  State state_ = State::starting;
  bool markup_ = false;
  std::vector<std::pair<std::string, std::string>> received_;
};

// A body from outside (a research server's error) reaches a server that reads
// markup escaped, so that no tag in it is acted on; a server that shows plain
// text gets it as it is. The title is never markup.
TEST(DesktopNotifier, BodyIsEscapedForAServerThatReadsMarkup) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    // The inner block destroys the notifier and the service while the bus is still running, before
    // it is taken down below.
    NotificationService service(g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(service.ready());
    auto notifier = make_libnotify_notifier("vadri-zelvo-test");

    struct Case {
      bool markup;
      std::string body;
      std::string received;
    };
    const std::string hostile = R"(Araştırma hatası: <img src="http://127.0.0.1/x"> & <a href='y'>tıkla</a>)";
    // With markup on, & becomes &amp;amp; only once, and the entities made from < or quotes are
    // not escaped again. The lone byte FF is not valid UTF-8 and comes out as U+FFFD, the three
    // bytes EF BF BD. With markup off, the same hostile text must arrive unchanged.
    const Case cases[] = {
        {true, hostile,
         "Araştırma hatası: &lt;img src=&quot;http://127.0.0.1/x&quot;&gt; &amp; &lt;a href=&apos;y&apos;&gt;tıkla&lt;/a&gt;"},
        {true, "Düz metin, işaretsiz.", "Düz metin, işaretsiz."},
        {true, "bozuk \xFF bayt", "bozuk \xEF\xBF\xBD bayt"},
        {false, hostile, hostile},
    };
    for (const auto& c : cases) {
      // The last case turns markup off after three with it on, using the same notifier, so a
      // capability answer remembered from the first call would make it fail.
      service.set_markup(c.markup);
      ASSERT_TRUE(notifier->notify("Vadri <b>Zelvo</b>", c.body, false));
    }
    const auto got = service.received();
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, "Vadri <b>Zelvo</b>");
      EXPECT_EQ(got[i].second, cases[i].received) << cases[i].body;
    }
  }
  notify_uninit();  // lets go of its connection to the bus
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

// The log hook is a plain function that can capture nothing, so what it collects lives at file
// scope. The list is never cleared; the count of 1 below holds because the other test installs no
// hook.
std::mutex details_mutex;
std::vector<std::string> details;
void keep_detail(std::string_view tag, std::string_view detail) {
  std::lock_guard l(details_mutex);
  details.push_back(std::string(tag) + ": " + std::string(detail));
}

// A desktop without a notification service: the failure reads in Turkish, and
// GLib's D-Bus words go to the detail log only.
TEST(DesktopNotifier, NoNotificationServiceIsToldInTurkish) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  set_detail_log(keep_detail);
  {
    auto notifier = make_libnotify_notifier("vadri-zelvo-test");
    auto shown = notifier->notify("Vadri Zelvo", "Deneme bildirimi: bildirimler çalışıyor.", false);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "bu masaüstünde bildirimleri gösteren bir hizmet yanıt vermedi");
    std::lock_guard l(details_mutex);
    ASSERT_EQ(details.size(), 1u);
    EXPECT_TRUE(details[0].starts_with("notify: ")) << details[0];
    EXPECT_NE(details[0].find("org.freedesktop"), std::string::npos) << details[0];
  }
  // The hook is removed only after the block above has released details_mutex.
  set_detail_log(nullptr);
  notify_uninit();
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace zelvo::platform
