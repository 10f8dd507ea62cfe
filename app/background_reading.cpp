#include "background_reading.h"

#include <utility>

namespace zelvo::app {

using commands::AppHandle;

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> emit_to_ui(AppHandle& app, std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return fail("Geçersiz olay adı: " + std::string(event));
  // The shell sends the payload as JSON text; a value that cannot be written as
  // JSON (text that is not UTF-8) is refused here rather than sent broken.
  try {
    (void)payload.dump();
  } catch (const std::exception& e) {
    return fail(std::string("Olay verisi JSON'a çevrilemedi: ") + e.what());
  }
  app.emit(event, payload);
  return {};
}

documents::ReadingContext reading_context(std::shared_ptr<AppHandle> app, AppState& state) {
  return documents::ReadingContext{
      state.pending_ocr,
      state.next_request_id,
      state.reading_queued,
      state.reading_now,
      state.pdf_requests,
      [app = std::move(app)](std::string_view event, const Json& payload) { return emit_to_ui(*app, event, payload); },
  };
}

void start_text_reading(std::shared_ptr<AppHandle> app, AppState& state,
                        const std::vector<std::filesystem::path>& paths) {
  documents::start_text_reading(reading_context(std::move(app), state), paths);
}

documents::QueueReading reading_queue(std::shared_ptr<AppHandle> app, AppState& state) {
  return [app = std::move(app), &state](const std::filesystem::path& stored) {
    start_text_reading(app, state, {stored});
  };
}

void forget_interface_requests(AppState& state) {
  std::map<std::uint64_t, ReadReply> dropped;
  {
    auto pending = state.pending_ocr.lock();
    dropped.swap(*pending);
  }
  // The senders close here, outside the lock: each waiter sees its channel closed.
}

}  // namespace zelvo::app
