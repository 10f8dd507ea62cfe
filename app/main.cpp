#include <cstdio>

#include "app_state.h"
#include "keychain/keychain.h"
#include "keychain/secret_service.h"
#include "startup.h"

int main() {
  zelvo::app::prepare_process();
  // Every secret of the application lives in the Secret Service under the bundle identifier.
  zelvo::keychain::set_store(zelvo::keychain::secret_service_store(std::string(zelvo::keychain::bundle_identifier())));
  auto state = zelvo::app::make_app_state();
  std::fputs("Vadri Zelvo: this build has no desktop window yet; the backend is built and its tests run.\n", stderr);
  return 0;
}
