#include "chats/registries.h"

#include <utility>

namespace zelvo::chats {

std::shared_ptr<Notifier> new_notifier() { return std::make_shared<Notifier>(); }

std::shared_ptr<InterjectionQueue> new_interjection_queue() { return std::make_shared<InterjectionQueue>(); }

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
