#include "read.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

namespace zelvo::pdf_helper {

namespace {

void quiet(const std::string&, void*) {}

bool answer_error(std::string_view description, const std::function<bool(std::string_view)>& write) {
  std::string out = "ZPDF1 ERR " + std::to_string(description.size()) + "\n";
  out.append(description);
  return write(out);
}

std::unique_ptr<poppler::document> open(std::string_view data) {
  return std::unique_ptr<poppler::document>(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
}

std::string page_text(poppler::document& doc, int index) {
  std::string text;
  std::unique_ptr<poppler::page> page(doc.create_page(index));
  if (page) {
    // An empty rectangle means the whole page.
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text.assign(utf8.begin(), utf8.end());
  }
  return text;
}

// The pages' texts, handed over in page order as they come, so that the pipe
// never holds the whole document and the reader sees the first pages early.
class Answer {
 public:
  Answer(int pages, const std::function<bool(std::string_view)>& write) : write_(write) {
    out_ = "ZPDF1 OK " + std::to_string(pages) + "\n";
  }
  bool page(const std::string& text) {
    out_ += "P " + std::to_string(text.size()) + "\n";
    out_ += text;
    if (out_.size() < (1 << 16)) return true;
    const bool ok = write_(out_);
    out_.clear();
    return ok;
  }
  bool end() {
    out_ += "END\n";
    return write_(out_);
  }

 private:
  const std::function<bool(std::string_view)>& write_;
  std::string out_;
};

// Pages read by several threads, each with a document of its own over the same
// bytes (one poppler document is never used by two threads at once). A thread
// takes the next page not yet taken, but never more than `kAhead` pages past
// the first page not yet handed over, so that one slow page cannot make the
// others pile up in memory. The caller hands the texts over in page order.
class ParallelPages {
 public:
  static constexpr int kAhead = 32;

  ParallelPages(std::string_view data, poppler::document& first, int pages, unsigned threads)
      : data_(data), pages_(pages), texts_(static_cast<std::size_t>(pages)) {
    workers_.emplace_back([this, &first] { work(first); });
    for (unsigned t = 1; t < threads; ++t) {
      try {
        workers_.emplace_back([this] {
          // A thread whose own copy cannot be opened leaves its share to the others.
          if (auto doc = open(data_)) work(*doc);
        });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~ParallelPages() {
    {
      std::lock_guard l(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  ParallelPages(const ParallelPages&) = delete;
  ParallelPages& operator=(const ParallelPages&) = delete;

  // The text of page `index`, once read; pages are taken in order.
  std::string take(int index) {
    std::unique_lock l(m_);
    auto& slot = texts_[static_cast<std::size_t>(index)];
    cv_.wait(l, [&] { return slot.has_value(); });
    std::string text = std::move(*slot);
    slot.reset();
    handed_ = index + 1;
    l.unlock();
    cv_.notify_all();
    return text;
  }

 private:
  void work(poppler::document& doc) {
    for (;;) {
      int index = 0;
      {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return stopping_ || next_ >= pages_ || next_ < handed_ + kAhead; });
        if (stopping_ || next_ >= pages_) return;
        index = next_++;
      }
      std::string text = page_text(doc, index);
      {
        std::lock_guard l(m_);
        texts_[static_cast<std::size_t>(index)] = std::move(text);
      }
      cv_.notify_all();
    }
  }

  const std::string_view data_;
  const int pages_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::optional<std::string>> texts_;
  int next_ = 0;
  int handed_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

unsigned default_reading_threads() {
  // Beyond a few threads each one's own copy of the document costs more than its pages save.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

bool answer_pdf_text(std::string_view data, const std::function<bool(std::string_view)>& write, unsigned threads) {
  poppler::set_debug_error_function(quiet, nullptr);
  if (data.empty()) return answer_error("dosya boş", write);

  const std::unique_ptr<poppler::document> doc = open(data);
  if (!doc) return answer_error("belge açılamadı (bozuk ya da PDF değil)", write);
  if (doc->is_locked()) return answer_error("belge parolayla korunuyor", write);

  const int pages = std::max(doc->pages(), 0);
  Answer answer(pages, write);
  // A few pages a thread at the least: a thread's own copy of the document is not free.
  const unsigned wanted = std::min(threads == 0 ? default_reading_threads() : threads,
                                   static_cast<unsigned>((pages + 3) / 4));
  if (wanted <= 1) {
    for (int i = 0; i < pages; ++i)
      if (!answer.page(page_text(*doc, i))) return false;
    return answer.end();
  }
  ParallelPages reading(data, *doc, pages, wanted);
  for (int i = 0; i < pages; ++i)
    if (!answer.page(reading.take(i))) return false;
  return answer.end();
}

}  // namespace zelvo::pdf_helper
