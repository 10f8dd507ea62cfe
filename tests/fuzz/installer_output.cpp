// An installer's output stream, cut into arbitrary chunks: the clean lines of
// each piece. Input: a choice byte (its low bits the chunk length; its two top
// bits set: the payload's first line repeated past the longest piece), then
// the output's bytes.
#include <cstdlib>
#include <string>
#include <vector>

#include "agents/installer.h"
#include "base/text.h"
#include "fuzz_input.h"

namespace {

std::vector<std::string> all_lines(std::string_view output, std::size_t chunk) {
  zelvo::agents::InstallerOutput reader;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < output.size(); at += chunk)
    for (auto& line : reader.feed(output.substr(at, chunk))) lines.push_back(std::move(line));
  for (auto& line : reader.finish()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const std::uint8_t choice = choices.byte();
  (void)zelvo::agents::clean_output_lines(choices.rest());
  const bool long_line = (choice & 0xC0) == 0xC0;
  std::string output;
  if (long_line) {
    const std::string_view first = choices.until("\n");
    if (first.empty()) return 0;
    while (output.size() <= zelvo::agents::InstallerOutput::max_piece_bytes + 16) output += first;
    output += '\n';
  }
  output += choices.rest();

  // Long lines in chunks of a pipe's size, short ones in any.
  const std::size_t chunk = long_line ? (1 + (choice & 0x3F)) * 512 : 1 + (choice & 0x7F);
  const auto lines = all_lines(output, chunk);
  // The lines do not depend on how the stream was cut.
  if (lines != all_lines(output, output.size() + 1)) std::abort();
  for (const auto& line : lines)
    if (line.empty() || !zelvo::is_valid_utf8(line) || line.find_first_of("\r\n\x1b") != std::string::npos)
      std::abort();
  return 0;
}
