// A self-signed certificate made at test time for the loopback server's TLS
// mode: a fresh P-256 key, valid from an hour ago for a day, naming the hosts
// given as its subject alternative names.
#pragma once

#include <string>
#include <vector>

#include "fakes/loopback_server.h"

namespace zelvo::testing {

// Throws when OpenSSL cannot make it.
TlsIdentity make_tls_identity(const std::vector<std::string>& dns_names);

}  // namespace zelvo::testing
