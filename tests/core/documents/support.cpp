#include "support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/folders.h"
#include "base/process.h"
#include "base/text.h"
#include "documents/pdf.h"

namespace zelvo::documents::testing {

std::optional<fs::path> fixture(std::string_view name) {
  fs::path p = fs::path(ZELVO_DOC_FIXTURES) / name;
  if (!fs::exists(p)) return std::nullopt;
  return p;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string squash(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  bool space = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = decode_utf8(text, pos);
    if (is_white_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(text.substr(at, pos - at));
  }
  return out;
}

std::string run_output(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.argv = argv;
  auto r = run_and_capture(options);
  if (!r || !r->status.success()) return {};
  return r->out;
}

void DocumentsTest::SetUp() {
  char tmpl[] = "/tmp/zelvo-doc-test-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  for (const char* sub : {"home", "data", "config", "state", "cache"}) fs::create_directories(root_ / sub);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  ocr_ = root_ / "data" / "app" / "ocr";
  metin_ = root_ / "data" / "app" / "metin";
  fs::create_directories(ocr_);
  fs::create_directories(metin_);
  ocr_dir_value().reset_for_testing();
  metin_dir_value().reset_for_testing();
  ocr_dir_value().set(ocr_);
  metin_dir_value().set(metin_);
  set_pdf_reader_config(PdfReaderConfig{ZELVO_PDF_HELPER});
}

void DocumentsTest::TearDown() {
  ocr_dir_value().reset_for_testing();
  metin_dir_value().reset_for_testing();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace zelvo::documents::testing
