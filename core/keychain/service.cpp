#include "keychain/service.h"

#include <cstdlib>

#include "base/text.h"
#include "keychain/keychain.h"

namespace zelvo::keychain {

std::string built_in_service_url() { return ZELVO_SERVICE_URL; }

std::string service_base_url() {
  std::string url;
  const char* env = std::getenv("ZELVO_BASE_URL");
  if (env && is_valid_utf8(env) && !trim(env).empty()) url = env;
  else url = built_in_service_url();
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<std::string> service_key() {
  auto key = keychain_get("mcp_key");
  if (!key) return fail(key.error());
  if (!*key) return fail("Önce Vadri Zelvo hesabınızla giriş yapın.");
  return std::move(**key);
}

}  // namespace zelvo::keychain
