#include "chats/registries.h"

#include <utility>

namespace zelvo::chats {

std::shared_ptr<Notifier> new_notifier() { return std::make_shared<Notifier>(); }

std::shared_ptr<InterjectionQueue> new_interjection_queue() { return std::make_shared<InterjectionQueue>(); }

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
