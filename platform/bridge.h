// The command bridge between the page of window `main` and the command layer,
// without GTK: the shell hands it the page's messages and evaluates the
// scripts it produces; tests drive it directly.
//
// Page -> backend: one JSON text per message, {"kind": "invoke", "page", "id",
// "cmd", "args"} or {"kind": "notify", "page", "id", "title", "body", "sound"}.
// Backend -> page: batches of deliveries, evaluated as
// `window.__zelvoDeliver([...])`, in the order in which they were produced:
//   {"t":"ch","c":channel id,"m":message}        a channel message
//   {"t":"ok","p":page,"i":id,"v":value}         an answer
//   {"t":"err","p":page,"i":id,"e":error value}  a failure
//   {"t":"bin","p":page,"i":id,"u":path}         a binary answer, fetched once from `u`
//   {"t":"txt","p":page,"i":id,"u":path}         an answer of long JSON text, fetched once from `u`
//   {"t":"ev","n":name,"v":payload}              an application event
//   {"t":"drag","k":kind,"paths":[...],"x","y"}  a file drag over the window
// Everything of one page load carries its generation: a delivery produced for
// an earlier load (a late answer after a reload) is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "commands/command.h"

namespace zelvo::platform {

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using Handler = std::function<bool(commands::Call)>;
  // Runs work on the main thread, after what was posted before.
  using Poster = std::function<void(std::function<void()>)>;
  // Evaluates a script in the page (main thread).
  using Evaluate = std::function<void(const std::string& script)>;

  static std::shared_ptr<Bridge> create(Handler handler, Poster post, Evaluate evaluate);

  // The application handle passed with each call (set once by the shell).
  void set_app(std::weak_ptr<commands::AppHandle> app) { app_ = std::move(app); }
  void set_notifier(commands::DesktopNotifier* notifier) { notifier_ = notifier; }
  // Called on the main thread right after a batch that holds an answer (a
  // value, a failure or a binary answer) was handed to the page.
  void set_answer_observer(std::function<void()> observer) { answer_observer_ = std::move(observer); }

  // A message from the page (main thread).
  void on_message(std::string_view text);
  // A new page load was committed: earlier deliveries and binary answers are dropped.
  void new_page();
  std::uint64_t generation() const { return generation_.load(); }

  // An application event to the page (any thread).
  void emit(std::string_view event, const Json& payload);
  // A file drag over the window (main thread): kind "enter", "over", "drop" or "leave".
  void drag(std::string_view kind, const std::vector<std::string>& paths, double x, double y);

  // An answer the page fetches: a binary answer's bytes, or JSON text in pieces.
  struct Stored {
    commands::Bytes bytes;
    std::vector<std::string> text;
  };
  // The answer of a one-time path token; removed on the first take.
  std::optional<Stored> take_answer(std::string_view token);

  // Queues one delivery for the page (any thread); `generation` 0 reaches any page.
  // With `value_text`, the item's "v" is that JSON text, written after its other keys.
  void deliver(Json item, std::uint64_t generation, std::vector<std::string> value_text = {});

 private:
  Bridge(Handler handler, Poster post, Evaluate evaluate);
  void flush();
  std::string store_answer(Stored answer, std::uint64_t generation);

  Handler handler_;
  Poster post_;
  Evaluate evaluate_;
  std::weak_ptr<commands::AppHandle> app_;
  commands::DesktopNotifier* notifier_ = nullptr;
  std::function<void()> answer_observer_;
  std::atomic<std::uint64_t> generation_{1};

  struct Queued {
    Json item;
    std::uint64_t generation;
    std::vector<std::string> value_text;
  };
  std::mutex m_;
  std::vector<Queued> queue_;
  bool flush_posted_ = false;
  std::map<std::string, Stored, std::less<>> stored_;
};

// 32 random bytes as 64 hex digits.
std::string random_token();

}  // namespace zelvo::platform
