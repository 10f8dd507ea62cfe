#include <cstdio>

#include "app_state.h"
#include "startup.h"

int main() {
  zelvo::app::prepare_process();
  auto state = zelvo::app::make_app_state();
  std::fputs("Vadri Zelvo: this build has no desktop window yet; the backend is built and its tests run.\n", stderr);
  return 0;
}
