// The vendor service's address and this computer's desktop key.
#pragma once

#include <string>

#include "base/error.h"

namespace zelvo::keychain {

// The vendor service's base address, to which callers append their paths:
// ZELVO_BASE_URL when it is set, valid UTF-8 and not blank (taken unchanged),
// otherwise the built-in address; every trailing "/" removed. Read anew on
// every call. Never fails.
std::string service_base_url();

// The built-in address of this build.
std::string built_in_service_url();

// The desktop key from the entry `mcp_key`; "Önce Vadri Zelvo hesabınızla
// giriş yapın." when there is none; a keychain failure unchanged.
Result<std::string> service_key();

}  // namespace zelvo::keychain
