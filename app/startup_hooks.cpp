// The start-up steps that other parts of the application contribute.
#include "diag/panic.h"
#include "legacy_cleanup.h"
#include "startup.h"

namespace zelvo::app {

using commands::AppHandle;

StartupHooks default_startup_hooks() {
  StartupHooks hooks;
  hooks.install_panic_hook = [] { diag::install_panic_hook(); };
  hooks.start_legacy_cleanup = [](const std::shared_ptr<AppHandle>&) { start_legacy_cleanup(); };
  return hooks;
}

}  // namespace zelvo::app
