#include "app_state.h"

namespace zelvo::app {

std::unique_ptr<AppState> make_app_state() {
  auto state = std::make_unique<AppState>();
  return state;
}

}  // namespace zelvo::app
