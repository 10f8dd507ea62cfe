// An installer's output stream, cut into arbitrary chunks: the clean lines of
// each piece. Input: a choice byte (its low bits the chunk length; its two top
// bits set: the payload's first line repeated past the longest piece), a byte
// for the longest piece (4 to 259 bytes: the cutting of long lines is the same
// at any length, and short ones keep each input small), then the output's
// bytes.
#include <cstdlib>
#include <string>
#include <vector>

#include "agents/installer.h"
#include "base/text.h"
#include "fuzz_input.h"

namespace {

std::vector<std::string> all_lines(std::string_view output, std::size_t chunk, std::size_t max_piece) {
  zelvo::agents::InstallerOutput reader(max_piece);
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
  const std::size_t max_piece = 4u + choices.byte();
  (void)zelvo::agents::clean_output_lines(choices.rest());
  const bool long_line = (choice & 0xC0) == 0xC0;
  std::string output;
  if (long_line) {
    const std::string_view first = choices.until("\n");
    if (first.empty()) return 0;
    while (output.size() <= max_piece + 16) output += first;
    output += '\n';
  }
  output += choices.rest();

  const std::size_t chunk = 1 + (choice & 0x7F);
  const auto lines = all_lines(output, chunk, max_piece);
  // The lines do not depend on how the stream was cut.
  if (lines != all_lines(output, output.size() + 1, max_piece)) std::abort();
  for (const auto& line : lines)
    if (line.empty() || !zelvo::is_valid_utf8(line) || line.find_first_of("\r\n\x1b") != std::string::npos)
      std::abort();
  return 0;
}
