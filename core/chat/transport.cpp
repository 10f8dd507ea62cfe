#include "chat/transport.h"

#include <fmt/format.h>

namespace zelvo::chat {

namespace {

Result<http::Response> worded(std::string_view label, const http::Failure& failure) {
  return fail(fmt::format("{} bağlanılamadı: {}", label, http::transport_error_text(failure)));
}

}  // namespace

Result<http::Response> send_provider_request(const http::Client& client, const http::Request& request,
                                             std::string_view label, std::stop_token stop) {
  auto first = client.send(request, stop);
  if (first) return std::move(*first);
  if (first.error().kind == http::Failure::Kind::stopped) return worded(label, first.error());
  auto second = client.send(request, stop);
  if (second) return std::move(*second);
  return worded(label, second.error());
}

Result<http::Response> stream_provider_request(const http::Client& client, const http::Request& request,
                                               std::string_view label, const http::ChunkSink& sink,
                                               std::stop_token stop) {
  bool delivered = false;
  const http::ChunkSink watch = [&](const http::Response& head, std::string_view chunk) {
    delivered = true;
    return sink(head, chunk);
  };
  auto first = client.stream(request, watch, stop);
  if (first) return std::move(*first);
  if (delivered || first.error().kind == http::Failure::Kind::stopped ||
      first.error().kind == http::Failure::Kind::body)
    return worded(label, first.error());
  auto second = client.stream(request, watch, stop);
  if (second) return std::move(*second);
  return worded(label, second.error());
}

}  // namespace zelvo::chat
