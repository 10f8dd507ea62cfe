// Hooks through which tests reach loopback fakes under public-looking names
// while `public_peers_only` is in force, and reach loopback fakes that serve
// TLS with a certificate made for the test. Only test executables define them
// (tests/fakes/public_peers.cpp, and the test build of the application for its
// certificates); in every other program these weak
// references stay null, so nothing there can turn the allowance on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::http::test_hooks {

// Whether this loopback peer may be reached by a public-only request.
[[gnu::weak]] bool peer_allowed(std::string_view ip, unsigned port);
// Extra name resolutions ("name:port:address", libcurl's CURLOPT_RESOLVE form).
[[gnu::weak]] std::vector<std::string> resolve_entries();
// Certificates (PEM) that requests trust, for loopback fakes that serve TLS;
// empty for the system's. Verification stays on: a peer must still present a
// certificate that one of them signed, for the name asked for.
[[gnu::weak]] std::string trusted_certificates();

}  // namespace zelvo::http::test_hooks
