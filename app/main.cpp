// The process entry and the start-up sequence of the desktop application.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <glib.h>

#include "app_state.h"
#include "base/folders.h"
#include "commands/dispatch.h"
#include "keychain/keychain.h"
#include "keychain/secret_service.h"
#include "platform/shell.h"
#include "platform/shell_config.h"
#include "background_reading.h"
#include "startup.h"
#include "updater/updater.h"

namespace zelvo::app {

using commands::AppHandle;
using commands::Call;
using commands::invoke_handler;

namespace {

// The configuration thread's stack (8 MiB).
constexpr std::size_t context_stack_size = 8'388'608;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// Builds the generated shell configuration on a thread of its own and waits for it.
platform::ShellConfig build_context_on_thread() {
  struct Slot {
    std::optional<Result<platform::ShellConfig>> result;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "context_thread");
        static_cast<Slot*>(data)->result = platform::generated_context();
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("failed to spawn the configuration thread with an 8 MiB stack");
  pthread_join(thread, nullptr);
  if (!slot.result || !*slot.result) {
    std::fprintf(stderr, "the generated shell configuration failed during creation: %s\n",
                 slot.result ? slot.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(**slot.result);
}

}  // namespace

#ifdef ZELVO_TEST_SHELL
// The test build's additions to the shell (tests/platform/window/shell_test_commands.cpp).
void add_test_shell_hooks(platform::ShellBuilder& builder);
#endif

int run_app(int argc, char** argv) {
  g_set_prgname(std::string(bundle_id()).c_str());
  g_set_application_name(std::string(app_name()).c_str());

  // 1. The shell builder, 2. its plugins in order (the updater joins with its commands).
  platform::ShellBuilder builder;
  builder.plugin_opener().plugin_notifications().plugin_dialogs().plugin_window_state({"edevlet"});
  // 3. The start-up hook.
  const StartupHooks hooks = default_startup_hooks();
  builder.setup([hooks](const std::shared_ptr<AppHandle>& app) { setup_hook(app, hooks); });
  // 4. The one AppState, managed by the shell.
  std::shared_ptr<AppState> state = make_app_state();
  builder.manage(state);
  // A new page has forgotten the read requests of the old one.
  builder.on_page_load([state] { forget_interface_requests(*state); });
  // 5. The command handler.
  builder.invoke_handler([state](Call call) { return invoke_handler(std::move(call), *state); });
#ifdef ZELVO_TEST_SHELL
  add_test_shell_hooks(builder);
#endif
  // 6. The generated configuration, built on its own thread.
  platform::ShellConfig config = build_context_on_thread();
  // The updater commands verify against the configured feed and key.
  updater::Config update_config;
  update_config.endpoints = config.updater.endpoints;
  update_config.pubkey = config.updater.pubkey;
  updater::set_config(std::move(update_config));
  // 7. The application.
  auto shell = builder.options(platform::parse_shell_options(argc, argv)).build(std::move(config));
  if (!shell) fatal("error while running Vadri Zelvo: " + shell.error());
  // 8. The event loop.
  return (*shell)->run();
}

}  // namespace zelvo::app

int main(int argc, char** argv) {
  zelvo::app::prepare_process();
  zelvo::platform::prepare_web_environment();
  // Every secret of the application lives in the Secret Service under the bundle identifier.
  zelvo::keychain::set_store(zelvo::keychain::secret_service_store(std::string(zelvo::keychain::bundle_identifier())));
  // The start-up's first command reads the keychain: its connection opens while the window is made.
  zelvo::keychain::warm_up_secret_service();
  const int status = zelvo::app::run_app(argc, argv);
  // Detached tasks may still be running: end without static destructors pulling
  // shared libraries' state from under them. Every file the application writes is
  // complete on disk when its call returns.
  std::fflush(nullptr);
  std::quick_exit(status);
}
