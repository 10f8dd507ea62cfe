// zelvo-pdf-text: reads one PDF from standard input and writes the text of each
// page to standard output. It runs as a child of the application so that a
// document that crashes or hangs poppler takes only this process down. It ends
// with the application: the process layer that starts it has the kernel kill it
// when its parent dies, so a killed application leaves it reading nothing.
//
// Output (bytes, no other text is ever written to stdout):
//   "ZPDF1 OK <pages>\n" then, for each page, "P <length>\n" and <length> bytes
//   of UTF-8 text, then "END\n";
//   or "ZPDF1 ERR <length>\n" and <length> bytes of a Turkish description.
//
// The reading itself is in read.cpp. Text layout:
// poppler::page::non_raw_non_physical_layout, the reading-order mode that
// `pdftotext` uses when given neither -layout nor -raw. The pages are read on
// several threads and written in order as they are ready, so the application
// may end the helper once it has all the text it keeps. `--threads N` sets the
// number of threads (the application gives none; benchmarks and tests do).
#include <charconv>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "read.h"

namespace {

bool write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 0;
  if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) {
    const std::string_view n = argv[2];
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), threads);
    if (ec != std::errc() || end != n.data() + n.size() || threads == 0) return 2;
  } else if (argc != 1) {
    return 2;
  }
  std::vector<char> data;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) return 2;
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  return zelvo::pdf_helper::answer_pdf_text(std::string_view(data.data(), data.size()), write_all, threads) ? 0 : 1;
}
