// The keychain on the freedesktop Secret Service (GNOME Keyring, KeePassXC...)
// through libsecret: generic items with the attributes service and account in
// the default collection.
#pragma once

#include <memory>
#include <string>

#include "keychain/keychain.h"

namespace zelvo::keychain {

// A store filing its items under `service` (the bundle identifier in the application).
std::shared_ptr<Store> secret_service_store(std::string service);

}  // namespace zelvo::keychain
