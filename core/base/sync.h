// Synchronisation primitives shared by every module.
//
// - FairMutex: FIFO-fair ("async") lock; waiters are served in arrival order,
//   a wait can be cancelled by a stop token, and the guard may be released on
//   another thread than the one that took it.
// - Locked<T>: a value behind a FairMutex (held across waits: a chat turn, a
//   portal command). Blocking<T>: a value behind a plain mutex, for short steps.
// - Notifier: wake-one stores one permit when nobody waits (later waits consume
//   it); wake-all wakes the current waiters and stores nothing.
// - OneShot<T>: a single answer handed from one thread to another; the
//   receiver sees "closed" when the sender is dropped without answering.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace zelvo {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock();
  // False when the token was stopped before the lock was ours (we are then not queued).
  bool lock(std::stop_token stop);
  bool try_lock();
  void unlock();
  // How many tasks wait for the lock at this moment (lets a test know that a
  // waiter has arrived before it lets the holder go).
  std::size_t waiting();

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> queue_;  // tickets waiting, in arrival order
  bool held_ = false;
};

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        owner_ = std::exchange(o.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    T* operator->() const { return &owner_->value_; }
    T& operator*() const { return owner_->value_; }
    explicit operator bool() const { return owner_ != nullptr; }
    void unlock() {
      if (owner_) std::exchange(owner_, nullptr)->mutex_.unlock();
    }

   private:
    friend class Locked;
    explicit Guard(Locked* owner) : owner_(owner) {}
    Locked* owner_ = nullptr;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  Guard lock() {
    mutex_.lock();
    return Guard(this);
  }
  std::optional<Guard> lock(std::stop_token stop) {
    if (!mutex_.lock(stop)) return std::nullopt;
    return Guard(this);
  }
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return Guard(this);
  }
  std::size_t waiting() { return mutex_.waiting(); }

 private:
  FairMutex mutex_;
  T value_{};
};

// A Locked value made at its first lock by the function given to make_with:
// work that only its users need waits until one of them takes it.
template <class T>
class MadeOnFirstLock {
 public:
  using Guard = typename Locked<T>::Guard;

  void make_with(std::function<T()> make) {
    auto guard = value_.lock();
    make_ = std::move(make);
  }
  Guard lock() { return made(value_.lock()); }
  std::optional<Guard> lock(std::stop_token stop) {
    auto guard = value_.lock(stop);
    if (!guard) return std::nullopt;
    return made(std::move(*guard));
  }
  std::optional<Guard> try_lock() {
    auto guard = value_.try_lock();
    if (!guard) return std::nullopt;
    return made(std::move(*guard));
  }
  std::size_t waiting() { return value_.waiting(); }

 private:
  Guard made(Guard guard) {
    if (make_) *guard = std::exchange(make_, nullptr)();
    return guard;
  }

  Locked<T> value_;
  std::function<T()> make_;  // read and cleared under value_'s lock
};

template <class T>
class Blocking {
 public:
  class Guard {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class Blocking;
    Guard(std::mutex& m, T* v) : lock_(m), value_(v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Blocking() = default;
  explicit Blocking(T value) : value_(std::move(value)) {}
  Guard lock() { return Guard(mutex_, &value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

class Notifier {
 public:
  enum class Wake { notified, timed_out, stopped };

  // Wakes one waiter, or stores one permit when nobody waits (permits do not add up).
  void notify_one();
  // Wakes every current waiter; nothing is stored for later waits.
  void notify_all();

  // Waits for a wake-up (consuming a stored permit at once).
  Wake wait(std::stop_token stop);
  Wake wait_for(std::chrono::nanoseconds timeout, std::stop_token stop);
  // How many threads are inside a wait at this moment (lets a test know that a
  // waiter has arrived before it wakes it).
  std::size_t waiting();

 private:
  Wake wait_until(std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token stop);

  std::mutex m_;
  std::condition_variable_any cv_;
  bool permit_ = false;
  std::uint64_t generation_ = 0;  // bumped by notify_all
  std::uint64_t waiters_ = 0;
  std::uint64_t handed_ = 0;  // wake-ones handed to current waiters, not yet taken
};

namespace detail {
template <class T>
struct OneShotState {
  std::mutex m;
  std::condition_variable_any cv;
  std::optional<T> value;
  bool closed = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Delivers the answer; false when it was already sent or the sender is empty.
  bool send(T value) {
    if (!s_) return false;
    {
      std::lock_guard l(s_->m);
      if (s_->value || s_->closed) return false;
      s_->value = std::move(value);
      s_->closed = true;
    }
    s_->cv.notify_all();
    s_.reset();
    return true;
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard l(s_->m);
      s_->closed = true;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}

  // The answer, or nullopt when the sender was dropped or the token stopped.
  std::optional<T> wait(std::stop_token stop = {}) {
    std::unique_lock l(s_->m);
    s_->cv.wait(l, stop, [&] { return s_->closed; });
    return take(l);
  }
  std::optional<T> wait_for(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    std::unique_lock l(s_->m);
    s_->cv.wait_for(l, stop, timeout, [&] { return s_->closed; });
    return take(l);
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (!s_->value) return std::nullopt;
    std::optional<T> out = std::move(s_->value);
    s_->value.reset();
    return out;
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace zelvo
