#include "chats/rewind.h"

#include <fmt/format.h>

#include "base/text.h"

namespace zelvo::chats {

namespace {

// The text without its trailing Unicode white space.
std::string_view trim_end(std::string_view text) {
  std::size_t keep = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8(text, pos);
    if (!is_white_space(c)) keep = pos;
  }
  return text.substr(0, keep);
}

// Byte offset of character number `n` (counted from 0).
std::size_t offset_of_char(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) decode_utf8(text, pos);
  return pos;
}

}  // namespace

std::string rewind_transcript(const Json& before) {
  std::string joined;
  if (!before.is_array()) return joined;
  for (const Json& entry : before) {
    if (!entry.is_object()) continue;
    auto role = entry.find("role");
    if (role == entry.end() || !role->is_string()) continue;
    const auto& r = role->get_ref<const std::string&>();
    std::string_view label;
    if (r == "assistant") label = "Asistan";
    else if (r == "user") label = "Kullanıcı";
    else continue;

    auto text_it = entry.find("text");
    const std::string_view text =
        text_it != entry.end() && text_it->is_string() ? std::string_view(text_it->get_ref<const std::string&>()) : "";
    std::string line;
    if (auto block = text.find("```json"); block != std::string_view::npos) {
      line = fmt::format("{}\n{}", trim_end(text.substr(0, block)), kFileBlockMarker);
    } else {
      line = std::string(trim(text));
    }
    if (line.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += fmt::format("{}: {}", label, line);
  }
  const std::size_t chars = char_count(joined);
  if (chars <= kTranscriptChars) return joined;
  const std::size_t from = offset_of_char(joined, chars - kTranscriptChars);
  return fmt::format("{}\n{}", kShortenedMarker, std::string_view(joined).substr(from));
}

RewindWay rewind_session(ChatSession& session, std::uint64_t turn, std::uint64_t turns, const Json& before) {
  const bool cut = session.turn_starts.size() == turns && turn < turns && !session.agent_session &&
                   session.turn_starts[turn] <= session.history.size();
  if (cut) {
    session.history.resize(static_cast<std::size_t>(session.turn_starts[turn]));
    session.turn_starts.resize(static_cast<std::size_t>(turn));
    return RewindWay::cut;
  }
  session.history.clear();
  session.turn_starts.clear();
  session.agent_session.reset();
  session.sent_listing.reset();
  session.sent_rules.reset();
  session.templates_sent = false;
  session.petition_sent = false;
  std::string transcript = rewind_transcript(before);
  if (transcript.empty()) session.pending_context.reset();
  else session.pending_context = std::move(transcript);
  return RewindWay::rebuild;
}

}  // namespace zelvo::chats
