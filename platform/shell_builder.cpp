// The shell's builder: the plug-ins and hooks it is given, then the shell
// built around the main window.
#include <glib-unix.h>

#include <csignal>

#include "base/folders.h"
#include "platform/dialogs.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/shell_window.h"
#include "platform/window_icon.h"

namespace zelvo::platform {

// Constructor, destructor and move are defined here because `Parts` is only declared in shell.h,
// and its unique_ptr needs the complete type to delete it. A moved-from builder has no parts, so
// its setters must not be called.
ShellBuilder::ShellBuilder() : parts_(std::make_unique<Parts>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;

// A null opener selects the GIO one, so a caller passes its own only to replace it.
ShellBuilder& ShellBuilder::plugin_opener(std::unique_ptr<commands::Opener> opener) {
  parts_->opener = opener ? std::move(opener) : make_gio_opener();
  return *this;
}
ShellBuilder& ShellBuilder::plugin_notifications(std::unique_ptr<commands::DesktopNotifier> notifier) {
  parts_->notifier = notifier ? std::move(notifier) : make_libnotify_notifier(std::string(app_name()));
  return *this;
}
ShellBuilder& ShellBuilder::plugin_dialogs() {
  parts_->dialogs = true;
  return *this;
}
// The deny list takes effect only through the store that build() makes; a second call replaces the
// first list.
ShellBuilder& ShellBuilder::plugin_window_state(std::vector<std::string> deny) {
  parts_->window_state = true;
  parts_->deny = std::move(deny);
  return *this;
}
ShellBuilder& ShellBuilder::setup(std::function<void(const std::shared_ptr<commands::AppHandle>&)> hook) {
  parts_->setup = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_page_load(std::function<void()> hook) {
  parts_->page_load = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_first_answer(std::function<void()> hook) {
  parts_->first_answer = std::move(hook);
  return *this;
}
// A shared_ptr<void> still carries the deleter of the real type, so the state is destroyed
// properly without the shell knowing what it is.
ShellBuilder& ShellBuilder::manage(std::shared_ptr<void> state) {
  parts_->state = std::move(state);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(Bridge::Handler handler) {
  parts_->handler = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::options(ShellOptions options) {
  parts_->options = options;
  return *this;
}

// Moves the state, the page hook, the plug-ins and the first-answer hook out of the parts, so a
// builder is good for one shell.
Result<std::unique_ptr<Shell>> ShellBuilder::build(ShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // Must precede every use of run_on_main: until the id is set no thread counts as the main one,
  // and a call from here would post its work and wait for a loop that is not running yet.
  main_thread() = std::this_thread::get_id();
  set_default_window_icon();
  const WindowSpec* spec = config.window("main");
  if (!spec) return fail("the configuration has no window `main`");
  // Copied because `config` is moved into the shell below, while the spec is still needed for
  // create_main and the final show.
  const WindowSpec main_spec = *spec;

  // The constructor is private, so make_unique cannot reach it; the builder can, as a friend.
  std::unique_ptr<Shell> shell(new Shell());
  auto impl = std::make_shared<Shell::Impl>();
  shell->impl_ = impl;
  impl->config = std::move(config);
  impl->options = parts_->options;
  impl->state = std::move(parts_->state);
  impl->page_load = std::move(parts_->page_load);
  // Falls back even when the plug-in was not registered, since opener() dereferences this pointer
  // unchecked; the notifier below follows the same rule.
  impl->opener_impl = parts_->opener ? std::move(parts_->opener) : make_gio_opener();
  impl->notifier_impl = parts_->notifier ? std::move(parts_->notifier) : make_libnotify_notifier(std::string(app_name()));
  Shell::Impl* raw = impl.get();
  // Dialogs open on their own, attached to no window.
  impl->dialogs_impl = make_gtk_dialogs();
  if (parts_->window_state) {
    // Without a configuration folder the store stays null, and save_states() then returns at once:
    // the shell runs, but remembers no window.
    if (auto dir = config_dir()) impl->store = std::make_unique<WindowStateStore>(*dir / window_state_file, parts_->deny);
  }
  if (const Capability* cap = impl->config.capability_for("main")) impl->opener_schemes = cap->opener_schemes;

  // The shell owns the bridge, so callbacks holding a shared pointer back to it would keep both
  // alive for good.
  std::weak_ptr<Shell::Impl> weak = impl;
  impl->bridge = Bridge::create(
      parts_->handler, [](std::function<void()> work) { post_main(std::move(work)); },
      [weak](const std::string& js) {
        auto self = weak.lock();
        if (self && self->main_view)
          webkit_web_view_evaluate_javascript(self->main_view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
      });
  impl->bridge->set_app(std::static_pointer_cast<commands::AppHandle>(impl));
  impl->bridge->set_notifier(impl->notifier_impl.get());
  if (parts_->first_answer) {
    // A script evaluated after the answer's batch finishes after it: its
    // completion is the moment the page has run the answer.
    auto hook = std::make_shared<std::function<void()>>(std::move(parts_->first_answer));
    // Several answers may arrive before the first script completes. Each gets its own heap-held
    // reference to the one shared hook, and the first completion empties it, so the others find
    // nothing to run.
    impl->bridge->set_answer_observer([weak, hook] {
      auto self = weak.lock();
      if (!self || !self->main_view || !*hook) return;
      webkit_web_view_evaluate_javascript(
          self->main_view, "0", 1, nullptr, nullptr, nullptr,
          [](GObject*, GAsyncResult*, gpointer data) {
            auto* pending = static_cast<std::shared_ptr<std::function<void()>>*>(data);
            if (**pending) {
              // Moved out and cleared before the call, so that the hook cannot run twice even if
              // it leads back here; a moved-from function is not guaranteed to be empty.
              auto run = std::move(**pending);
              **pending = nullptr;
              run();
            }
            delete pending;
          },
          new std::shared_ptr<std::function<void()>>(hook));
    });
  }

  if (auto r = impl->create_main(main_spec); !r) return fail(r.error());

  // Added only once create_main has succeeded, so a failed build leaves no handler holding `raw`.
  // GLib dispatches these from the main loop, not in signal context, which is why quit() may write
  // files and call GTK.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, [](gpointer data) -> gboolean {
      impl_of(data)->quit();
      // Stays installed, so a second signal also ends in quit(), which returns early once
      // `quitting` is set.
      return G_SOURCE_CONTINUE;
    }, raw);
  }
  if (parts_->setup) parts_->setup(std::static_pointer_cast<commands::AppHandle>(impl));
  // Shown after the hook: a window the hook maximizes is mapped so at once,
  // and the page is laid out once at its size.
  if (auto main = impl->find(main_spec.label); main && main->gtk()) gtk_widget_show_all(GTK_WIDGET(main->gtk()));
  return shell;
}

}  // namespace zelvo::platform
