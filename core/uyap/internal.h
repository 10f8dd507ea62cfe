// Helpers shared by the files of this module only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "uyap/uyap.h"

namespace zelvo::uyap {

// The text of an unexpected page as it is quoted: tags dropped, every ">" a
// blank, white space joined by single blanks, at most 160 characters and "…";
// "(boş yanıt)" when nothing is left.
std::string page_excerpt(std::string_view text);

// The client's clock (the process's when it has none of its own).
const Clock& clock_of(const UyapClient& client);

// A draw from low to high inclusive from the client's random source.
std::uint64_t draw(const UyapClient& client, std::uint64_t low, std::uint64_t high);

// The pacing before a paced exchange: refused with Blocked while a restriction
// lasts, otherwise the rest of the random gap since the previous exchange is slept.
UyapResult<void> pace_before_send(UyapClient& client);

// The portal's error envelope in a JSON reply, worded; nullopt for any other reply.
std::optional<UyapError> envelope_error(const UyapClient& client, const Json& value);

// True when a header value holds only visible ASCII characters and tabs.
bool is_header_text(std::string_view value);

// The value with its ASCII letters lower-cased.
std::string ascii_lowered(std::string_view value);

}  // namespace zelvo::uyap
