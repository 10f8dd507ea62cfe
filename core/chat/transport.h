// Sending one request to a model provider, with one immediate retry when no
// response arrived, and a Turkish failure text.
#pragma once

#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace zelvo::chat {

// A response of any status, or "{label} bağlanılamadı: {reason}" (reason by
// transport_error_text) after two transport failures. Labels in use:
// "Anthropic'e", "Gemini'ye", "Model sunucusuna", "Model sağlayıcısına".
Result<http::Response> send_provider_request(const http::Client& client, const http::Request& request,
                                             std::string_view label, std::stop_token stop = {});

// The same for a streamed reply: the retry happens only when the first attempt
// failed before any part of a response arrived (the sink saw nothing).
Result<http::Response> stream_provider_request(const http::Client& client, const http::Request& request,
                                               std::string_view label, const http::ChunkSink& sink,
                                               std::stop_token stop = {});

}  // namespace zelvo::chat
