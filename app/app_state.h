// The one process-wide record that every command receives as `state`.
//
// Each field has its own lock and no field's lock protects another. The
// FIFO-fair Locked<> fields may be held across waits (a chat turn holds its
// session for the whole turn, a portal command its client for its whole run);
// the Blocking<> fields are held only for short steps, never across a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/sync.h"

namespace zelvo {
namespace chats { struct ChatSession; class StopSignal; }
namespace uyap { class UyapClient; }
namespace uets { class UetsClient; }
namespace mcp { class McpClient; }
}  // namespace zelvo

namespace zelvo::app {

// A tab's queued interjections: texts typed while its turn runs.
using InterjectionQueue = Blocking<std::vector<std::string>>;
// The answer to an interface read request (the recognised text, or its error).
using ReadReply = OneShotSender<Result<std::string>>;

// The tab ids chat_close ended, the oldest forgotten beyond closed_tabs_kept.
inline constexpr std::size_t closed_tabs_kept = 1024;
class ClosedTabs {
 public:
  bool contains(std::string_view tab) const { return ids_.contains(tab); }
  void emplace(std::string_view tab);
  std::size_t size() const { return ids_.size(); }

 private:
  std::set<std::string, std::less<>> ids_;
  std::deque<std::string> order_;
};

struct AppState {
  // The shared HTTP client (copies share one connection pool).
  std::shared_ptr<http::Client> http;
  // Tab id → that tab's chat session, behind its own lock.
  Locked<std::map<std::string, std::shared_ptr<Locked<chats::ChatSession>>>> sessions;
  // Tab id → stop signal of the tab's running turns.
  Locked<std::map<std::string, std::shared_ptr<chats::StopSignal>>> stop_signals;
  // Tab id → keep-waiting signal of a stalled turn.
  Locked<std::map<std::string, std::shared_ptr<Notifier>>> keep_waiting;
  // Tab id → queued user texts.
  Locked<std::map<std::string, std::shared_ptr<InterjectionQueue>>> interjections;
  // The UYAP lawyer-portal client (made by the first command that takes it).
  MadeOnFirstLock<std::shared_ptr<uyap::UyapClient>> uyap_client;
  // Portal name → client of a logged-in web portal.
  Locked<std::map<std::string, std::shared_ptr<uyap::UyapClient>>> portals;
  // The UETS client.
  Locked<std::shared_ptr<uets::UetsClient>> uets_client;
  // The research session: absent until the first research call connects.
  Locked<std::shared_ptr<mcp::McpClient>> research;
  // Request id → reply sender of an interface read request.
  Locked<std::map<std::uint64_t, ReadReply>> pending_ocr;
  // Request ids are drawn by taking the current value and adding one in one step.
  std::atomic<std::uint64_t> next_request_id{0};
  // Documents queued for background reading.
  Blocking<std::set<std::filesystem::path>> reading_queued;
  // Documents being read now.
  Blocking<std::set<std::filesystem::path>> reading_now;
  // Request id → document path of a PDF read request.
  Blocking<std::map<std::uint64_t, std::filesystem::path>> pdf_requests;
  // Tab ids chat_close has ended (tab ids are never reused). A save or rewind
  // that arrives after the close must not make the tab a session again; taken
  // before `sessions` whenever both are held. Only the latest closed_tabs_kept
  // are kept: a late call follows its close within moments.
  Locked<ClosedTabs> closed_tabs;

  std::uint64_t draw_request_id() { return next_request_id.fetch_add(1, std::memory_order_relaxed); }
};

// The shared client in `http`: connect 20 s, idle read 120 s, no total
// limit, no default headers, no cookies, at most 10 redirects.
http::ClientOptions app_http_options();
// The UETS client's own HTTP client: connect 15 s, 90 s for the whole
// exchange, the browser User-Agent, Accept-Language
// "tr-TR,tr;q=0.9,en-US;q=0.8,en;q=0.7", at most 10 redirects, no cookies.
http::ClientOptions uets_web_client_options();
Result<http::Client> uets_web_client();

// Builds the record, fields in the order declared. Modules that own a field's client fill it
// here. A client that cannot be built is a fatal error at start-up.
std::unique_ptr<AppState> make_app_state();

}  // namespace zelvo::app
