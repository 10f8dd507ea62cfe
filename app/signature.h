// The firm's signature block as the settings hold it.
#pragma once

#include <string>

#include "rules/firm.h"

namespace zelvo::app {

// The settings' `signature` when it has a value (the empty text included).
// Otherwise the firm's signature (or the empty text) is stored in the settings
// once, under the settings lock, and returned. A settings file that exists but
// cannot be read or parsed is never written over here: the firm's signature is
// returned for this use and the copy is tried again next time. Never fails.
std::string signature_text(const rules::Firm& firm);

}  // namespace zelvo::app
