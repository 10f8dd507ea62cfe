/*
 * Starts the helper program, pipes a PDF's bytes into it and turns its byte stream back into page
 * texts. The entry points end in read_pdf_pages_while with a configuration, which spawns the
 * process, hands each piece of output to a PdfAnswerReader and collects the pages it calls back
 * with. The reader is a state machine that keeps unread bytes between pieces, so a piece may end
 * at any byte; feed comes first, and finish is asked once the output has ended. Calls share no
 * state except the configuration, which a mutex guards.
 */
#include "documents/pdf.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/process.h"

namespace zelvo::documents {

namespace {

// Guards current_config. Getter and setter copy or replace the whole value under the lock, so a
// running read keeps the configuration it started with.
std::mutex config_mutex;
PdfReaderConfig current_config;

// The failure without a description: callers tell it from an ordinary one by the flag alone.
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

// A failed read of the link leaves `self` empty. Only the path beside the program is checked for a
// file; the fallbacks are returned unchecked, so a missing helper shows up when the process is
// started.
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

// ---- the helper's answer, read as it comes ----

struct PdfAnswerReader::State {
  // The order is head, count, then page_head, page_length and page_body for each page, then end;
  // an error goes head, error_length, error_text. Only feed sets broken, and nothing leaves it.
  enum class Stage { head, count, page_head, page_length, page_body, end, error_length, error_text, broken };
  Stage stage = Stage::head;
  std::string buffer;  // bytes not yet read, from `pos` on
  std::size_t pos = 0;
  std::optional<std::size_t> count;
  std::size_t pages_read = 0;
  std::size_t length = 0;  // of the page or error text being read
  std::string error_text;

  // A view into `buffer`, valid until feed appends to it or erases from it.
  std::string_view rest() const { return std::string_view(buffer).substr(pos); }

  // Whether the rest starts with `token`: yes, no, or not yet known.
  enum class Match { yes, no, later };
  // After "ZPDF1 " both first-line tokens are still `later`; one more byte "O" keeps OK at `later`
  // and turns ERR to `no`. An empty rest is `later` for each token.
  Match starts_with(std::string_view token) const {
    const std::string_view r = rest();
    if (r.size() >= token.size()) return r.starts_with(token) ? Match::yes : Match::no;
    return token.starts_with(r) ? Match::later : Match::no;
  }

  // Reads "<decimal>\n"; nothing when more bytes are needed, false for anything else.
  std::optional<bool> number_line(std::size_t& value) {
    const std::string_view r = rest();
    const std::size_t eol = r.find('\n');
    if (eol == std::string_view::npos) {
      // Nineteen digits always fit in 64 bits. Without this bound an answer that never sends a
      // newline would be buffered without end: 19 bytes still wait, 20 are refused.
      if (r.size() > 19) return false;
      return std::nullopt;
    }
    if (eol == 0 || eol > 19) return false;
    const auto [ptr, ec] = std::from_chars(r.data(), r.data() + eol, value);
    // Refuses a line with anything after the digits, such as "12x"; `pos` has not moved by then.
    if (ec != std::errc() || ptr != r.data() + eol) return false;
    pos += eol + 1;
    return true;
  }

  // Reads as far as the bytes go; false once the answer broke the protocol.
  bool step(const std::function<void(std::string&&)>& page) {
    for (;;) {
      switch (stage) {
        case Stage::head: {
          const Match ok = starts_with("ZPDF1 OK ");
          const Match err = starts_with("ZPDF1 ERR ");
          if (ok == Match::yes) {
            pos += 9;
            stage = Stage::count;
          } else if (err == Match::yes) {
            pos += 10;
            stage = Stage::error_length;
          } else if (ok == Match::later || err == Match::later) {
            // True here means wait for more bytes: the stage is kept, and the next feed tries the
            // same token again from the same `pos`.
            return true;
          } else {
            return false;
          }
          break;
        }
        case Stage::count: {
          std::size_t n = 0;
          const auto got = number_line(n);
          if (!got) return true;
          if (!*got) return false;
          count = n;
          stage = Stage::page_head;
          break;
        }
        case Stage::page_head: {
          // `count` is set before this stage is first reached. With "ZPDF1 OK 0" the first token
          // expected is already "END\n"; with 2 pages it is "P " twice and then "END\n".
          const bool last = pages_read == *count;
          const Match m = starts_with(last ? "END\n" : "P ");
          if (m == Match::later) return true;
          if (m == Match::no) return false;
          pos += last ? 4 : 2;
          stage = last ? Stage::end : Stage::page_length;
          break;
        }
        case Stage::page_length: {
          const auto got = number_line(length);
          if (!got) return true;
          if (!*got) return false;
          stage = Stage::page_body;
          break;
        }
        case Stage::page_body: {
          // The body is taken by its length and never searched, so a page text may itself contain
          // "END\n" or "P ". A length of 0 gives an empty page at once, which keeps page numbers
          // in step.
          if (rest().size() < length) return true;
          std::string text(rest().substr(0, length));
          pos += length;
          ++pages_read;
          stage = Stage::page_head;
          // Called after the state has moved past the page, from a copy of its text, so the
          // callback sees a reader that is ready for the next page.
          page(std::move(text));
          break;
        }
        // A byte after "END\n" breaks the protocol.
        case Stage::end: return rest().empty();
        case Stage::error_length: {
          const auto got = number_line(length);
          if (!got) return true;
          if (!*got) return false;
          stage = Stage::error_text;
          break;
        }
        case Stage::error_text:
          // Error text is taken as it arrives. Too much of it is refused here; too little is
          // noticed in finish.
          error_text.append(rest());
          pos = buffer.size();
          return error_text.size() <= length;
        case Stage::broken: return false;
      }
    }
  }
};

PdfAnswerReader::PdfAnswerReader() : state_(std::make_unique<State>()) {}
PdfAnswerReader::~PdfAnswerReader() = default;

bool PdfAnswerReader::feed(std::string_view piece, const std::function<void(std::string&&)>& page) {
  State& s = *state_;
  if (s.stage == State::Stage::broken) return false;
  // What was read is dropped once it is the larger part, so a long answer costs its length once.
  if (s.pos > 0 && s.pos >= s.buffer.size() / 2) {
    // With 60 of 100 bytes read, the 40 left move to the front; with 40 read, nothing moves yet.
    s.buffer.erase(0, s.pos);
    s.pos = 0;
  }
  s.buffer.append(piece);
  if (s.step(page)) return true;
  s.stage = State::Stage::broken;
  s.buffer.clear();
  s.pos = 0;
  return false;
}

std::optional<std::size_t> PdfAnswerReader::page_count() const { return state_->count; }

// An error text must have exactly the announced length; one cut short is reported as abnormal, not
// as a shortened description.
std::optional<PdfFailure> PdfAnswerReader::finish() {
  const State& s = *state_;
  if (s.stage == State::Stage::end && s.rest().empty()) return std::nullopt;
  if (s.stage == State::Stage::error_text && s.error_text.size() == s.length) return PdfFailure{false, s.error_text};
  return abnormal();
}

// Feeds the whole answer as one piece. Pages collected before a break are dropped with the
// failure.
PdfPages parse_pdf_helper_output(std::string_view out) {
  PdfAnswerReader reader;
  std::vector<std::string> pages;
  if (!reader.feed(out, [&](std::string&& page) { pages.push_back(std::move(page)); })) return std::unexpected(abnormal());
  if (auto failure = reader.finish()) return std::unexpected(std::move(*failure));
  return pages;
}

// ---- running the helper ----

std::expected<PdfFirstPages, PdfFailure> read_pdf_pages_while(std::string_view pdf_bytes,
                                                              const std::function<bool(std::string_view)>& more,
                                                              const PdfReaderConfig& config) {
  const std::filesystem::path helper = config.helper.empty() ? default_pdf_helper() : config.helper;
  ProcessOptions options;
  // A path, so that no PATH lookup can pick another program of that name.
  options.argv = {helper.is_absolute() ? helper.string() : std::filesystem::absolute(helper).string()};
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = false;
  auto process = Process::spawn(options);
  if (!process) {
    // A helper that cannot be started says nothing about the document, so this is an ordinary
    // failure with a description.
    return std::unexpected(PdfFailure{false, fmt::format("PDF okuyucu başlatılamadı ({})", process.error())});
  }
  process->feed_stdin(std::string(pdf_bytes));

  PdfAnswerReader reader;
  PdfFirstPages read;
  std::stop_source enough;
  bool broken = false;
  const ExitStatus status = process->run(
      [&](std::string_view piece) {
        if (broken || enough.stop_requested()) return;
        broken = !reader.feed(piece, [&](std::string&& page) {
          // One piece can hold several pages. If it brings pages 1 to 5 and `more` refuses at page
          // 3, the reader still parses 4 and 5, and they are dropped here.
          if (enough.stop_requested()) return;
          read.pages.push_back(std::move(page));
          if (more && !more(read.pages.back())) enough.request_stop();
        });
      },
      {}, enough.get_token(), config.timeout);
  // Ended by us with the pages wanted: however it went on, those are read.
  if (enough.stop_requested()) {
    // The count comes from the first line, so 3 pages taken from an answer that began "ZPDF1 OK
    // 40" give page_count 40.
    read.page_count = reader.page_count().value_or(read.pages.size());
    return read;
  }
  // Killed for the time limit, crashed, or exited with a failure: the structure is beyond this reader.
  if (broken || status.stopped || !status.success()) return std::unexpected(abnormal());
  // The helper also exits with 0 after a complete ERR answer, so that error passes the status
  // check and keeps its description.
  if (auto failure = reader.finish()) return std::unexpected(std::move(*failure));
  // finish accepts an answer only after the announced number of pages, so the two counts agree
  // here.
  read.page_count = read.pages.size();
  return read;
}

std::expected<PdfFirstPages, PdfFailure> read_pdf_pages_while(std::string_view pdf_bytes,
                                                              const std::function<bool(std::string_view)>& more) {
  return read_pdf_pages_while(pdf_bytes, more, pdf_reader_config());
}

PdfPages read_pdf_pages(std::string_view pdf_bytes, const PdfReaderConfig& config) {
  // An empty `more` is never asked, so reading goes on to the last page.
  auto read = read_pdf_pages_while(pdf_bytes, {}, config);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->pages);
}

PdfPages read_pdf_pages(std::string_view pdf_bytes) { return read_pdf_pages(pdf_bytes, pdf_reader_config()); }

}  // namespace zelvo::documents
