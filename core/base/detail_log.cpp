#include "base/detail_log.h"

#include <atomic>

namespace zelvo {

namespace {

std::atomic<DetailLog> detail_log{nullptr};

}  // namespace

void set_detail_log(DetailLog log) noexcept { detail_log.store(log); }

void log_detail(std::string_view tag, std::string_view detail) noexcept {
  if (const DetailLog log = detail_log.load()) {
    try {
      log(tag, detail);
    } catch (...) {
      // A log that cannot write loses the line; the caller's failure stands.
    }
  }
}

}  // namespace zelvo
