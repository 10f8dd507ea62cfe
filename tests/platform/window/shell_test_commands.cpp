// Commands that exist only in the test build of the application, for driving
// the real window from WebKitWebDriver.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "base/fs.h"
#include "base/http_test_hooks.h"
#include "base/task.h"

#include "app_state.h"
#include "chat/provider.h"
#include "commands/command.h"
#include "documents/store.h"
#include "keychain/keychain.h"
#include "keychain/memory_store.h"
#include "platform/shell.h"
#include "portal_logins.h"
#include "background_reading.h"
#include "settings/settings.h"
#include "turn/turn.h"
#include "uets/uets.h"
#include "updater/updater.h"
#include "uyap/esign.h"
#include "uyap/uyap.h"

namespace zelvo {
namespace {

std::mutex trusted_mutex;
std::string trusted_pem;  // the fake portals' certificate, once a test set them up

}  // namespace

// The backend's requests reach the fake portals over TLS as the login window does.
std::string http::test_hooks::trusted_certificates() {
  std::lock_guard l(trusted_mutex);
  return trusted_pem;
}

namespace app {

using commands::Answer;
using commands::ArgType;
using commands::Bytes;
using commands::Channel;
using commands::Context;
using commands::ok_null;
using commands::Outcome;
using commands::register_test_command;
using commands::RunMode;

namespace {

std::atomic<bool> marked{false};

platform::ShellHandle* shell_of(Context& ctx) { return dynamic_cast<platform::ShellHandle*>(&ctx.app); }

const bool registered = [] {
  register_test_command("test_echo", RunMode::at_once, {{"value", ArgType::any}},
                        [](Context& ctx) -> Outcome { return Answer{ctx.args.json("value")}; });
  register_test_command("test_stream", RunMode::task, {{"count", ArgType::number}, {"onEvent", ArgType::channel}},
                        [](Context& ctx) -> Outcome {
                          const auto count = ctx.args.number("count");
                          const Channel ch = ctx.args.channel("onEvent");
                          for (std::uint64_t i = 0; i < count; ++i) ch.send(Json{{"n", i}});
                          return Answer{Json(count)};
                        });
  register_test_command("test_bytes", RunMode::task, {{"size", ArgType::number}}, [](Context& ctx) -> Outcome {
    Bytes out(ctx.args.number("size"));
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    return Answer{std::move(out)};
  });
  register_test_command("test_fail", RunMode::task, {},
                        [](Context&) -> Outcome { return fail("Deneme işlemi başarısız oldu: ğüşıöç"); });
  register_test_command("test_need_key", RunMode::at_once, {{"key", ArgType::text}}, [](Context&) { return ok_null(); });
  register_test_command("test_emit", RunMode::at_once, {{"name", ArgType::text}, {"payload", ArgType::any}},
                        [](Context& ctx) {
                          ctx.app.emit(ctx.args.text("name"), ctx.args.json("payload"));
                          return ok_null();
                        });
  register_test_command("test_window", RunMode::task, {}, [](Context& ctx) -> Outcome {
    auto w = std::dynamic_pointer_cast<platform::ShellWindow>(ctx.app.window("main"));
    if (!w) return fail("no main window");
    const auto [width, height] = w->size();
    return Answer{Json{{"maximized", w->is_maximized()}, {"width", width}, {"height", height}, {"uri", w->uri()}}};
  });
  register_test_command("test_resize", RunMode::task, {{"width", ArgType::number}, {"height", ArgType::number}},
                        [](Context& ctx) -> Outcome {
                          auto w = std::dynamic_pointer_cast<platform::ShellWindow>(ctx.app.window("main"));
                          if (!w) return fail("no main window");
                          const int width = static_cast<int>(ctx.args.number("width"));
                          const int height = static_cast<int>(ctx.args.number("height"));
                          // After the answer has reached the page: WebKit's automation drops a
                          // script whose window changes state while it runs.
                          run_task([w, width, height] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                            (void)w->unmaximize();
                            (void)w->resize(width, height);
                          });
                          return ok_null();
                        });
  register_test_command("test_open_window", RunMode::task, {{"label", ArgType::text}, {"url", ArgType::text}},
                        [](Context& ctx) -> Outcome {
                          if (!shell_of(ctx)) return fail("no shell");
                          auto app = std::dynamic_pointer_cast<platform::ShellHandle>(ctx.app_ref);
                          platform::WindowRequest request{ctx.args.text("label"), "Deneme", ctx.args.text("url"), 640, 480};
                          // After the answer has reached the page (a new window takes the focus).
                          run_task([app, request] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                            (void)app->open_window(request);
                          });
                          return ok_null();
                        });
  // The process as the system lists it.
  register_test_command("test_process", RunMode::at_once, {}, [](Context&) -> Outcome {
    auto comm = read_file("/proc/self/comm");
    if (!comm) return fail(comm.error());
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    return Answer{Json{{"pid", static_cast<std::int64_t>(::getpid())}, {"name", *comm}}};
  });
  // A keychain in memory holding a desktop key (the test display has no Secret Service).
  register_test_command("test_memory_keychain", RunMode::at_once, {{"key", ArgType::text}}, [](Context& ctx) -> Outcome {
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    if (auto r = keychain::keychain_set("mcp_key", ctx.args.text("key")); !r) return fail(r.error());
    return ok_null();
  });
  // A keychain in memory holding the given entries (name -> secret), as a
  // signed-in computer with its stored keys has them.
  register_test_command("test_seed_keychain", RunMode::at_once, {{"entries", ArgType::any}}, [](Context& ctx) -> Outcome {
    const Json& entries = ctx.args.json("entries");
    if (!entries.is_object()) return fail("entries is not an object");
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    for (const auto& [name, secret] : entries.items()) {
      if (!secret.is_string()) return fail("a secret is not a text");
      if (auto r = keychain::keychain_set(name, secret.get<std::string>()); !r) return fail(r.error());
    }
    return ok_null();
  });
  // Points this process's model requests at a loopback provider and stores the
  // provider's key in the keychain (after test_memory_keychain).
  register_test_command("test_chat_peers", RunMode::at_once, {{"base", ArgType::text}, {"key", ArgType::text}},
                        [](Context& ctx) -> Outcome {
    const std::string& base = ctx.args.text("base");
    turn::set_turn_peers({chat::ApiBases{base, base, base}, "http://127.0.0.1:9/"});
    if (auto r = keychain::keychain_set(chat::provider_key_entry(chat::Provider::anthropic), ctx.args.text("key")); !r) {
      return fail(r.error());
    }
    return ok_null();
  });
  register_test_command("test_child_view", RunMode::task, {{"label", ArgType::text}}, [](Context& ctx) -> Outcome {
    auto* shell = shell_of(ctx);
    if (!shell) return fail("no shell");
    auto state = shell->child_view_state(ctx.args.text("label"));
    if (!state) return Answer{Json(nullptr)};
    return Answer{Json{{"x", state->x}, {"y", state->y}, {"width", state->width}, {"height", state->height},
                       {"visible", state->visible}, {"uri", state->uri}}};
  });
  // Files a file as a UYAP download of the case "2025/1847 Esas" and queues it
  // for background reading, as the download commands do; answers the stored path.
  register_test_command("test_store_document", RunMode::task, {{"path", ArgType::text}, {"kind", ArgType::text}},
                        [](Context& ctx) -> Outcome {
                          auto bytes = read_file(ctx.args.text("path"));
                          if (!bytes) return fail(bytes.error());
                          documents::DocumentLabel label;
                          label.case_name = "2025/1847 Esas";
                          label.date = "2026-03-10";
                          label.kind = ctx.args.text("kind");
                          label.owner = "Ayşe Yılmaz";
                          auto stored = documents::store_downloaded_document(
                              settings::load_settings().download_dir, "UYAP", label,
                              documents::DownloadedFile{std::move(*bytes), "application/pdf"},
                              reading_queue(ctx.app_ref, ctx.state));
                          if (!stored) return fail(stored.error());
                          return Answer{Json(*stored)};
                        });
  // The web portals on test hosts, and a certificate the login windows accept for the hosts given.
  register_test_command("test_portal_setup", RunMode::task,
                        {{"uyapDomain", ArgType::text}, {"edevletDomain", ArgType::text}, {"citizenHost", ArgType::text},
                         {"mediatorHost", ArgType::text}, {"expertHost", ArgType::text}, {"certificate", ArgType::text},
                         {"trust", ArgType::text_list}},
                        [](Context& ctx) -> Outcome {
                          auto* shell = shell_of(ctx);
                          if (!shell) return fail("no shell");
                          PortalSetup setup;
                          setup.hosts.uyap_domain = ctx.args.text("uyapDomain");
                          setup.hosts.edevlet_domain = ctx.args.text("edevletDomain");
                          setup.hosts.citizen_host = ctx.args.text("citizenHost");
                          setup.hosts.mediator_host = ctx.args.text("mediatorHost");
                          setup.hosts.expert_host = ctx.args.text("expertHost");
                          // Paced with the lowest gap.
                          setup.random = [](std::uint64_t low, std::uint64_t) { return low; };
                          set_portal_setup(std::move(setup));
                          if (auto r = shell->trust_login_certificate_for_tests(ctx.args.text("certificate"), ctx.args.text_list("trust")); !r)
                            return fail(r.error());
                          std::lock_guard l(trusted_mutex);
                          trusted_pem = ctx.args.text("certificate");
                          return ok_null();
                        });
  // The lawyer portal and the e-signature application at the addresses given
  // (loopback fakes) in place of the public portal and 127.0.0.1:5975, paced
  // with the lowest gap.
  register_test_command("test_uyap_setup", RunMode::task, {{"portal", ArgType::text}, {"esign", ArgType::text}},
                        [](Context& ctx) -> Outcome {
                          auto made = uyap::new_uyap_client(ctx.args.text("portal"), ctx.args.text("esign"));
                          if (!made) return fail(made.error());
                          made->relogin = uyap::esign_relogin;
                          made->random = [](std::uint64_t low, std::uint64_t) { return low; };
                          *ctx.state.uyap_client.lock() = std::make_shared<uyap::UyapClient>(std::move(*made));
                          return ok_null();
                        });
  // UETS at the address given (a loopback fake's "/v1" base) in place of the
  // public service, without retry waits.
  register_test_command("test_uets_setup", RunMode::task, {{"apiBase", ArgType::text}}, [](Context& ctx) -> Outcome {
    auto rest = uets_web_client();
    if (!rest) return fail(rest.error());
    auto client = std::make_shared<uets::UetsClient>(ctx.args.text("apiBase"), std::move(*rest));
    client->retry_delays_ms = {0, 0};
    *ctx.state.uets_client.lock() = std::move(client);
    return ok_null();
  });
  register_test_command("test_login_window", RunMode::at_once, {{"label", ArgType::text}},
                        [](Context& ctx) -> Outcome { return Answer{Json(ctx.app.login_window(ctx.args.text("label")) != nullptr)}; });
  // Points the updater at a loopback release feed and a key the test made, in
  // place of the feed address and key this build was configured with.
  register_test_command("test_update_feed", RunMode::at_once, {{"endpoint", ArgType::text}, {"pubkey", ArgType::text}},
                        [](Context& ctx) -> Outcome {
                          updater::Config config;
                          config.endpoints = {ctx.args.text("endpoint")};
                          config.pubkey = ctx.args.text("pubkey");
                          updater::set_config(std::move(config));
                          return ok_null();
                        });
  register_test_command("test_mark", RunMode::at_once, {}, [](Context&) {
    marked = true;
    return ok_null();
  });
  register_test_command("test_marked", RunMode::at_once, {}, [](Context&) -> Outcome { return Answer{Json(marked.load())}; });
  return true;
}();

// Milliseconds since this process started, by the kernel's start time (as the
// bare browser of bench/ reports its page's load).
double since_start_ms() {
  auto stat = read_file("/proc/self/stat");
  if (!stat) return -1;
  const std::string& text = *stat;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Field 22 (starttime); the text after ") " starts at field 3.
  const char* p = text.c_str() + close + 2;
  for (int field = 3; field < 22 && *p; ++p)
    if (*p == ' ') ++field;
  const double start = static_cast<double>(std::strtoull(p, nullptr, 10));
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start / ticks) * 1000.0;
}

}  // namespace

// The start-up time for bench/shell_startup.py: one line "answered <ms>" on the
// standard output once the page has run the first answer to one of its calls.
void add_test_shell_hooks(platform::ShellBuilder& builder) {
  builder.on_first_answer([] {
    std::printf("answered %.1f\n", since_start_ms());
    std::fflush(stdout);
  });
}

}  // namespace app
}  // namespace zelvo
