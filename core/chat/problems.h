// The three troubles a provider or agent reports in its own words (usage
// quota used up, sign-in or key refused, service overloaded), recognised in
// any text and told to the user as one Turkish explanation with what to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/event.h"

namespace zelvo::chat {

struct ProviderProblem {
  std::string message;  // the Turkish explanation, ending with the service's own words
  ProblemKind kind = ProblemKind::busy;

  bool operator==(const ProviderProblem&) const = default;
};

// Tests the lower-cased text for quota words or 429/402 first, then sign-in
// words or 401, then load words or 529/503. The quota message names when the
// quota comes back, when the text carries the moment as Unix seconds between
// its first and second "|" (read against the process clock). The message ends
// with the first 200 characters of the trimmed text, unless that is empty.
// Never fails; nothing when no kind is recognised.
std::optional<ProviderProblem> classify_provider_error(std::string_view text);

// True when the three-digit code stands in the text on its own: no digit,
// letter, "/", "_", "-" or "." right before or after it. "(429)", "429:" and
// "[429]" hold 429; "4290", "av429", "/home/429/" and "-429z" do not.
bool find_status_code(std::string_view text, std::string_view code);

// The error text of a turn for an answer outside 200-299: the service's
// `error.message` when the body is JSON carrying one, else the whole body,
// classified with the status in square brackets behind it so that a bare 429
// is recognised; unrecognised: "Model sağlayıcısı {status} döndü: {message}",
// or "Model sağlayıcısı hatayla yanıt verdi (HTTP {status})." without a message.
std::string provider_http_error(std::uint16_t status, std::string_view body);

}  // namespace zelvo::chat
