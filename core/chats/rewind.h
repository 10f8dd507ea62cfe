// Going back in a tab's conversation before one of its user turns: either
// the provider conversation is cut at that turn's start, or, when the
// session cannot be trusted to match the interface's log, it is emptied and
// the earlier messages reach the next turn once as a plain-text transcript.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "chats/session.h"

namespace zelvo::chats {

// A transcript keeps this many characters at most, the last ones.
inline constexpr std::size_t kTranscriptChars = 40'000;
inline constexpr std::string_view kShortenedMarker = "[…önceki kısım kısaltıldı]";
inline constexpr std::string_view kFileBlockMarker = "[dosya bloğu]";

// The transcript of log entries: one "Kullanıcı: …" or "Asistan: …" line per
// entry with a text, separated by a blank line; a "```json" block and what
// follows it become "[dosya bloğu]"; only the last 40,000 characters are
// kept, behind a marker line. Empty when no entry has a text.
std::string rewind_transcript(const Json& before);

enum class RewindWay { cut, rebuild };

// Takes the session back before user turn `turn` of the `turns` the
// interface's log holds. Cuts when the session's turn starts match the log,
// the turn exists, no agent session holds the conversation and the turn's
// start lies within the history; otherwise rebuilds from `before`.
RewindWay rewind_session(ChatSession& session, std::uint64_t turn, std::uint64_t turns, const Json& before);

}  // namespace zelvo::chats
