/*
 * Turns the page's JSON messages into command calls, notifications and permission answers, and
 * carries the results back as script. A message gets a reply object bound to the page load current
 * at that moment; its results enter one shared queue, and a flush on the main thread writes what
 * is queued into a single script. Binary data and long text wait in a token map until the page
 * fetches them. The mutex guards the queue, the flush flag and that map, while the generation
 * counter is what makes late results of an earlier load fall away.
 */
#include "platform/bridge.h"

#include <sys/random.h>

#include <fmt/format.h>

#include "base/task.h"
#include "commands/dispatch.h"
#include "platform/assets.h"

namespace zelvo::platform {

namespace {

// JSON text from this length on is fetched by the page.
constexpr std::size_t kFetchedText = std::size_t{1} << 19;

// Holds the bridge weakly, so a slow command can finish after the bridge is gone and its answer is
// simply lost. Storing goes through a callback because store_answer is private to Bridge.
class BridgeReply final : public commands::Reply {
 public:
  BridgeReply(std::weak_ptr<Bridge> bridge, std::string page, Json id, std::uint64_t generation,
              std::function<std::string(Bridge::Stored, std::uint64_t)> store)
      : bridge_(std::move(bridge)),
        page_(std::move(page)),
        id_(std::move(id)),
        generation_(generation),
        store_(std::move(store)) {}

  void value(const Json& v) override { send(Json{{"t", "ok"}, {"p", page_}, {"i", id_}, {"v", v}}); }
  void bytes(commands::Bytes data) override {
    // The token must exist before the delivery is queued, since the page may fetch the path as
    // soon as it receives it.
    const std::string token = store_(Bridge::Stored{std::move(data), {}}, generation_);
    if (token.empty()) return;  // the page that asked is gone
    send(Json{{"t", "bin"}, {"p", page_}, {"i", id_}, {"u", fmt::format("{}{}", bytes_prefix, token)}});
  }
  void error(const Json& e) override { send(Json{{"t", "err"}, {"p", page_}, {"i", id_}, {"e", e}}); }
  // The text goes to the page as it is, never built into a tree and written
  // again. A long one is fetched by the page and read by its JSON parser: as
  // part of a delivery script it would be copied into the script, handed
  // over whole and parsed as script, which a chat log of 20 MB paid for with
  // about 700 ms of a frozen page.
  void json_text(commands::JsonText text) override {
    auto b = bridge_.lock();
    if (!b) return;
    std::size_t length = 0;
    for (const auto& piece : text.pieces) length += piece.size();
    // The limit is 524288 bytes summed over the pieces: 524287 still travel inside the script,
    // 524288 are stored and fetched.
    if (length < kFetchedText) {
      b->deliver(Json{{"t", "ok"}, {"p", page_}, {"i", id_}}, generation_, std::move(text.pieces));
      return;
    }
    const std::string token = store_(Bridge::Stored{{}, std::move(text.pieces)}, generation_);
    if (token.empty()) return;  // the page that asked is gone
    send(Json{{"t", "txt"}, {"p", page_}, {"i", id_}, {"u", fmt::format("{}{}", bytes_prefix, token)}});
  }

 private:
  void send(Json item) {
    if (auto b = bridge_.lock()) b->deliver(std::move(item), generation_);
  }
  std::weak_ptr<Bridge> bridge_;
  std::string page_;
  Json id_;
  std::uint64_t generation_;
  std::function<std::string(Bridge::Stored, std::uint64_t)> store_;
};

// A missing key and a value that is not a string both read as the empty string.
std::string text_field(const Json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string random_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted. After 20 bytes the next call
  // asks for the remaining 12 and writes behind them.
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  out.reserve(64);
  // Two digits per byte keep the leading zero: 5 becomes "05", so the token length is fixed at 64.
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

std::shared_ptr<Bridge> Bridge::create(Handler handler, Poster post, Evaluate evaluate) {
  return std::shared_ptr<Bridge>(new Bridge(std::move(handler), std::move(post), std::move(evaluate)));
}

Bridge::Bridge(Handler handler, Poster post, Evaluate evaluate)
    : handler_(std::move(handler)), post_(std::move(post)), evaluate_(std::move(evaluate)) {}

void Bridge::on_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return;  // nothing to answer
  const Json& msg = *parsed;
  const std::string kind = text_field(msg, "kind");
  const std::string page = text_field(msg, "page");
  // A message without an id is still answered, with a null id.
  const Json id = msg.contains("id") ? msg["id"] : Json(nullptr);
  // The generation is read once, when the message arrives, and shared by the reply and the
  // channels. Reading it when the answer is ready would pass an old page's answer to the new one.
  const std::uint64_t gen = generation_.load();
  std::weak_ptr<Bridge> weak = weak_from_this();
  auto store = [weak](Stored b, std::uint64_t g) {
    auto self = weak.lock();
    return self ? self->store_answer(std::move(b), g) : std::string();
  };
  auto reply = std::make_shared<BridgeReply>(weak, page, id, gen, store);

  if (kind == "invoke") {
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) {
      reply->error(Json("invalid message: the command name is missing"));
      return;
    }
    commands::Call call;
    call.name = cmd->get<std::string>();
    auto args = msg.find("args");
    // A missing or null `args` becomes an empty object; other values reach the handler unchanged.
    call.args = args == msg.end() || args->is_null() ? Json::object() : *args;
    call.reply = reply;
    call.app = app_.lock();
    call.channels = [weak, gen](std::uint64_t channel, const Json& message) {
      if (auto self = weak.lock()) self->deliver(Json{{"t", "ch"}, {"c", channel}, {"m", message}}, gen);
    };
    // Copied first, because the call is moved into the handler and the name is still needed if the
    // handler returns false.
    const std::string name = call.name;
    if (!handler_ || !handler_(std::move(call))) reply->error(Json(commands::command_not_found(name)));
    return;
  }
  if (kind == "notify") {
    commands::DesktopNotifier* notifier = notifier_;
    if (!notifier) {
      reply->error(Json("Bildirim gönderilemedi: bildirim hizmeti yok"));
      return;
    }
    const std::string title = text_field(msg, "title");
    const std::string body = text_field(msg, "body");
    const bool sound = msg.value("sound", false) == true;
    // Showing a notification may wait on D-Bus: never on the main thread.
    run_task([notifier, title, body, sound, reply] {
      auto r = notifier->notify(title, body, sound);
      if (r) {
        reply->value(Json(nullptr));
      } else {
        reply->error(Json(fmt::format("Bildirim gönderilemedi: {}", r.error())));
      }
    }, "notify");
    return;
  }
  if (kind == "permission") {
    // Nobody is asked: permission follows from whether a notifier is set.
    reply->value(Json(notifier_ ? "granted" : "denied"));
    return;
  }
  reply->error(Json(fmt::format("invalid message kind `{}`", kind)));
}

void Bridge::new_page() {
  // The counter must rise before the map is cleared. An answer stored just before is then cleared,
  // and one that comes later fails the generation check in store_answer; in the reverse order one
  // could slip in between and stay.
  generation_.fetch_add(1);
  std::lock_guard l(m_);
  stored_.clear();
}

void Bridge::emit(std::string_view event, const Json& payload) {
  // Generation 0 matches no page load, as counting starts at 1; flush lets it through to whichever
  // page is current.
  deliver(Json{{"t", "ev"}, {"n", std::string(event)}, {"v", payload}}, 0);
}

void Bridge::drag(std::string_view kind, const std::vector<std::string>& paths, double x, double y) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  deliver(Json{{"t", "drag"}, {"k", std::string(kind)}, {"paths", std::move(list)}, {"x", x}, {"y", y}}, 0);
}

std::optional<Bridge::Stored> Bridge::take_answer(std::string_view token) {
  std::lock_guard l(m_);
  auto it = stored_.find(token);
  if (it == stored_.end()) return std::nullopt;
  // Moved out and erased under one lock, so of two simultaneous takes just one gets the answer.
  Stored out = std::move(it->second);
  stored_.erase(it);
  return out;
}

std::string Bridge::store_answer(Stored answer, std::uint64_t generation) {
  std::string token = random_token();
  std::lock_guard l(m_);
  // Checked under the same lock that new_page clears under. The empty result tells the reply to
  // send nothing.
  if (generation != generation_.load()) return {};
  stored_[token] = std::move(answer);
  return token;
}

void Bridge::deliver(Json item, std::uint64_t generation, std::vector<std::string> value_text) {
  bool post = false;
  {
    std::lock_guard l(m_);
    queue_.push_back(Queued{std::move(item), generation, std::move(value_text)});
    // The first delivery posts a flush and later ones join it: three deliveries before it runs
    // make one post and one script.
    if (!flush_posted_) {
      flush_posted_ = true;
      post = true;
    }
  }
  // Posting happens outside the lock, so a poster that ran the work at once would not block in
  // flush on the same mutex.
  if (post) {
    std::weak_ptr<Bridge> weak = weak_from_this();
    post_([weak] {
      if (auto self = weak.lock()) self->flush();
    });
  }
}

void Bridge::flush() {
  std::vector<Queued> items;
  {
    std::lock_guard l(m_);
    items.swap(queue_);
    // Reset together with the swap, so a delivery that arrives while this batch is written posts a
    // flush of its own.
    flush_posted_ = false;
  }
  const std::uint64_t current = generation_.load();
  std::string script = "window.__zelvoDeliver && window.__zelvoDeliver([";
  bool any = false;
  bool answers = false;
  for (auto& [item, gen, value_text] : items) {
    // The test is made here and not only when queueing, since a reload may come between the two.
    if (gen != 0 && gen != current) continue;
    const auto kind = item.find("t");
    answers = answers || (kind != item.end() && (*kind == "ok" || *kind == "err" || *kind == "bin" || *kind == "txt"));
    if (any) script += ',';
    any = true;
    std::string text = dump_json(item);
    if (value_text.empty()) {
      script += text;
      continue;
    }
    // The item needs at least one key for the comma to be valid. `{"t":"ok"}` with the pieces
    // `[1,` and `2]` becomes `{"t":"ok","v":[1,2]}`.
    text.pop_back();  // the item's closing brace: its value follows
    script += text;
    script += R"(,"v":)";
    for (const auto& piece : value_text) script += piece;
    script += '}';
  }
  if (!any) return;
  script += "]);";
  evaluate_(script);
  // Runs once per batch, however many answers it holds; events, drags and channel messages alone
  // do not trigger it.
  if (answers && answer_observer_) answer_observer_();
}

}  // namespace zelvo::platform
