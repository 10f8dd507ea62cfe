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

// Connects to the Secret Service and opens its session on a thread of its own,
// so that the first read does not wait for that; libsecret keeps the
// connection for every later call. Only when a session bus is announced
// (DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus); a failure is left to
// the reads to report.
void warm_up_secret_service();

}  // namespace zelvo::keychain
