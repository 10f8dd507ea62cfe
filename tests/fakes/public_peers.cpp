#include "fakes/public_peers.h"

#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/http_test_hooks.h"

namespace zelvo {

namespace {

std::mutex peers_mutex;
std::vector<std::string> resolutions;
std::set<unsigned> allowed_ports;

}  // namespace

namespace http::test_hooks {

bool peer_allowed(std::string_view ip, unsigned port) {
  std::lock_guard lock(peers_mutex);
  return ip == "127.0.0.1" && allowed_ports.contains(port);
}

std::vector<std::string> resolve_entries() {
  std::lock_guard lock(peers_mutex);
  return resolutions;
}

}  // namespace http::test_hooks

namespace testing {

PublicPeers::PublicPeers() = default;

PublicPeers::~PublicPeers() {
  std::lock_guard lock(peers_mutex);
  for (auto& entry : resolutions) entry = "-" + entry;  // libcurl's form for dropping an entry
  allowed_ports.clear();
}

void PublicPeers::map(const std::string& name, std::uint16_t port) {
  std::lock_guard lock(peers_mutex);
  std::erase(resolutions, fmt::format("-{}:{}", name, port));
  resolutions.push_back(fmt::format("{}:{}:127.0.0.1", name, port));
}

void PublicPeers::allow(std::uint16_t port) {
  std::lock_guard lock(peers_mutex);
  allowed_ports.insert(port);
}

}  // namespace testing

}  // namespace zelvo
