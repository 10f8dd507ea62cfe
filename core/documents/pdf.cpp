#include "documents/pdf.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/process.h"

namespace zelvo::documents {

namespace {

std::mutex config_mutex;
PdfReaderConfig current_config;

// Reads "<decimal>\n" at `pos`; nullopt unless it is exactly that.
std::optional<std::size_t> read_number_line(std::string_view out, std::size_t& pos) {
  const std::size_t eol = out.find('\n', pos);
  if (eol == std::string_view::npos || eol == pos || eol - pos > 19) return std::nullopt;
  std::size_t value = 0;
  const char* first = out.data() + pos;
  const char* last = out.data() + eol;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  pos = eol + 1;
  return value;
}

bool take(std::string_view out, std::size_t& pos, std::string_view token) {
  if (out.substr(pos, token.size()) != token) return false;
  pos += token.size();
  return true;
}

PdfFailure abnormal() { return PdfFailure{true, {}}; }

}  // namespace

PdfReaderConfig pdf_reader_config() {
  std::lock_guard lock(config_mutex);
  return current_config;
}

void set_pdf_reader_config(PdfReaderConfig config) {
  std::lock_guard lock(config_mutex);
  current_config = std::move(config);
}

std::filesystem::path default_pdf_helper() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "zelvo-pdf-text";
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
#ifdef ZELVO_PDF_HELPER_BUILD_PATH
  return std::filesystem::path(ZELVO_PDF_HELPER_BUILD_PATH);
#else
  return self.empty() ? std::filesystem::path("zelvo-pdf-text") : self.parent_path() / "zelvo-pdf-text";
#endif
}

PdfPages parse_pdf_helper_output(std::string_view out) {
  std::size_t pos = 0;
  if (take(out, pos, "ZPDF1 ERR ")) {
    const auto len = read_number_line(out, pos);
    if (!len || out.size() - pos != *len) return std::unexpected(abnormal());
    return std::unexpected(PdfFailure{false, std::string(out.substr(pos))});
  }
  if (!take(out, pos, "ZPDF1 OK ")) return std::unexpected(abnormal());
  const auto count = read_number_line(out, pos);
  if (!count) return std::unexpected(abnormal());
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < *count; ++i) {
    if (!take(out, pos, "P ")) return std::unexpected(abnormal());
    const auto len = read_number_line(out, pos);
    if (!len || out.size() - pos < *len) return std::unexpected(abnormal());
    pages.emplace_back(out.substr(pos, *len));
    pos += *len;
  }
  if (!take(out, pos, "END\n") || pos != out.size()) return std::unexpected(abnormal());
  return pages;
}

PdfPages read_pdf_pages(std::string_view pdf_bytes, const PdfReaderConfig& config) {
  const std::filesystem::path helper = config.helper.empty() ? default_pdf_helper() : config.helper;
  ProcessOptions options;
  // A path, so that no PATH lookup can pick another program of that name.
  options.argv = {helper.is_absolute() ? helper.string() : std::filesystem::absolute(helper).string()};
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = false;
  auto run = run_and_capture(options, {}, config.timeout, pdf_bytes);
  if (!run) {
    return std::unexpected(PdfFailure{false, fmt::format("PDF okuyucu başlatılamadı ({})", run.error())});
  }
  // Killed for the time limit, crashed, or exited with a failure: the structure is beyond this reader.
  if (run->status.stopped || !run->status.success()) return std::unexpected(abnormal());
  return parse_pdf_helper_output(run->out);
}

PdfPages read_pdf_pages(std::string_view pdf_bytes) { return read_pdf_pages(pdf_bytes, pdf_reader_config()); }

}  // namespace zelvo::documents
