// The start-up steps that other parts of the application contribute.
#include "startup.h"

namespace zelvo::app {

StartupHooks default_startup_hooks() {
  StartupHooks hooks;
  return hooks;
}

}  // namespace zelvo::app
