#include "chats/registries.h"

#include <utility>

namespace zelvo::chats {

std::shared_ptr<Notifier> new_notifier() { return std::make_shared<Notifier>(); }

std::shared_ptr<InterjectionQueue> new_interjection_queue() { return std::make_shared<InterjectionQueue>(); }

std::shared_ptr<StopSignal> new_stop_signal() { return std::make_shared<StopSignal>(); }

std::uint64_t StopSignal::begin() {
  std::lock_guard l(m_);
  ++running_;
  return stops_;
}

void StopSignal::end() {
  std::lock_guard l(m_);
  if (running_ > 0) --running_;
}

void StopSignal::stop() {
  {
    std::lock_guard l(m_);
    if (running_ == 0) return;
    ++stops_;
  }
  cv_.notify_all();
}

StopSignal::Wake StopSignal::wait(std::uint64_t mark, std::stop_token done) {
  std::unique_lock l(m_);
  ++waiting_;
  const bool stopped = cv_.wait(l, done, [&] { return stops_ > mark; });
  --waiting_;
  return stopped ? Wake::stopped : Wake::done;
}

bool StopSignal::stopped_since(std::uint64_t mark) {
  std::lock_guard l(m_);
  return stops_ > mark;
}

std::size_t StopSignal::running() {
  std::lock_guard l(m_);
  return running_;
}

std::size_t StopSignal::waiting() {
  std::lock_guard l(m_);
  return waiting_;
}

bool queue_interjection(InterjectionQueue& queue, std::string text, std::size_t max_bytes) {
  auto list = queue.lock();
  std::size_t held = 0;
  for (const std::string& t : *list) held += t.size();
  if (text.size() > max_bytes || held > max_bytes - text.size()) return false;
  list->push_back(std::move(text));
  return true;
}

std::optional<std::string> drain_interjections(InterjectionQueue& queue) {
  std::vector<std::string> texts;
  {
    auto list = queue.lock();
    texts.swap(*list);
  }
  if (texts.empty()) return std::nullopt;
  std::string joined = std::move(texts.front());
  for (std::size_t i = 1; i < texts.size(); ++i) {
    joined += "\n\n";
    joined += texts[i];
  }
  return joined;
}

}  // namespace zelvo::chats
