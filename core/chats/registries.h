// The per-tab registries that reach a running turn without touching its
// session: stop signals, keep-waiting signals and interjection queues. Each is
// a map from the tab id (compared byte for byte) to a shared value, behind its
// own lock, held only to look up, insert or remove an entry.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sync.h"

namespace zelvo::chats {

// A tab's texts typed while its turn runs; the lock is held only to append
// one text or to take them all.
using InterjectionQueue = Blocking<std::vector<std::string>>;

template <class V>
using Registry = std::map<std::string, std::shared_ptr<V>>;

// The tab's entry, or an empty place made for it under that id (the caller
// fills it). Call with the registry's lock held.
template <class V>
std::shared_ptr<V>& tab_registry_entry(Registry<V>& registry, std::string_view tab) {
  return registry.try_emplace(std::string(tab)).first->second;
}

std::shared_ptr<Notifier> new_notifier();
std::shared_ptr<InterjectionQueue> new_interjection_queue();

// A tab's stop signal. A turn counts as running from the moment its
// chat_send is dispatched (before its own thread starts waiting), and a stop
// given while a turn runs is kept for it until that turn ends: a stop can no
// longer fall between the dispatch and the wait. A stop while no turn of the
// tab runs does nothing and is not kept for a later turn. One stop reaches
// every turn of the tab that runs at that moment.
class StopSignal {
 public:
  enum class Wake { stopped, done };

  // A turn begins; its mark tells the stops given from now on.
  std::uint64_t begin();
  // That turn has ended.
  void end();
  // chat_stop: reaches every running turn; nothing when none runs.
  void stop();
  // Waits until a stop given after `mark`, or until `done`.
  Wake wait(std::uint64_t mark, std::stop_token done);
  bool stopped_since(std::uint64_t mark);

  // For tests: the turns running, and those inside wait().
  std::size_t running();
  std::size_t waiting();

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t stops_ = 0;
};

std::shared_ptr<StopSignal> new_stop_signal();

// One running turn of a tab, from its dispatch until the lease goes.
class RunningTurn {
 public:
  explicit RunningTurn(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)), mark_(signal_->begin()) {}
  ~RunningTurn() { signal_->end(); }
  RunningTurn(const RunningTurn&) = delete;
  RunningTurn& operator=(const RunningTurn&) = delete;

  StopSignal& signal() const { return *signal_; }
  std::uint64_t mark() const { return mark_; }
  // Waits for a stop of this turn, or until `done`.
  StopSignal::Wake wait(std::stop_token done) const { return signal_->wait(mark_, std::move(done)); }

 private:
  std::shared_ptr<StopSignal> signal_;
  std::uint64_t mark_;
};

// The tab's value, made with `make` when it has none yet; the registry's lock
// is held only for the lookup and the insertion.
template <class V, class Make>
std::shared_ptr<V> registry_value(Locked<Registry<V>>& registry, std::string_view tab, Make make) {
  auto map = registry.lock();
  auto& entry = tab_registry_entry(*map, tab);
  if (!entry) entry = make();
  return entry;
}

// The tab's value when it has one; never inserts.
template <class V>
std::shared_ptr<V> find_registry_value(Locked<Registry<V>>& registry, std::string_view tab) {
  auto map = registry.lock();
  auto it = map->find(std::string(tab));
  return it == map->end() ? nullptr : it->second;
}

// All the texts a tab's queue holds together are at most this many bytes:
// far above what a user types while an answer runs, and what a flood of calls
// (no turn running to take them) can leave behind.
inline constexpr std::size_t kMaxQueuedInterjectionBytes = 1024 * 1024;

// Appends the text unless the queue would then hold more than `max_bytes`;
// true when it was queued. The queue's lock is held only for the append.
bool queue_interjection(InterjectionQueue& queue, std::string text,
                        std::size_t max_bytes = kMaxQueuedInterjectionBytes);

// Takes every queued text, leaving the queue empty, joined in order with a
// blank line; none when nothing was queued.
std::optional<std::string> drain_interjections(InterjectionQueue& queue);

}  // namespace zelvo::chats
