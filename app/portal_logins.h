// The UYAP web portals entered through e-Devlet (citizen, mediator, expert):
// their fixed descriptors and allow-lists, the rules of the login window, and
// the login queue that the window's callbacks fill.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "commands/desktop.h"
#include "uyap/uyap.h"

namespace zelvo::app {

inline constexpr std::string_view edevlet_window_label = "edevlet";
inline constexpr std::string_view edevlet_window_title = "e-Devlet ile giriş";

inline constexpr std::string_view unknown_portal_sentence = "Bilinmeyen portal.";
inline constexpr std::string_view login_window_open_sentence = "e-Devlet giriş penceresi zaten açık.";
inline constexpr std::string_view login_window_failed_sentence = "Giriş penceresi açılamadı: {}";
inline constexpr std::string_view login_window_closed_sentence = "e-Devlet girişi tamamlanmadan pencere kapatıldı.";
inline constexpr std::string_view login_incomplete_sentence = "e-Devlet girişi tamamlanamadı.";
inline constexpr std::string_view session_read_failed_sentence = "Oturum okunamadı: {}";
inline constexpr std::string_view no_portal_session_sentence =
    "e-Devlet girişi tamamlandı ama portal oturumu alınamadı. Tekrar deneyin.";
inline constexpr std::string_view portal_request_refused_sentence = "İzin verilmeyen portal isteği: {}";
inline constexpr std::string_view portal_login_first_sentence = "Önce e-Devlet ile giriş yapın.";

// The constant descriptor of one web portal.
struct PortalSpec {
  std::string id;
  std::string origin_url;    // "https://" + the portal's host
  std::string api_base_url;  // the base of the portal's client
  std::string login_url;     // the e-Devlet login page opened in the window
  std::function<bool(std::string_view url)> home_page_test;
  std::vector<std::string> allowed_endpoints;
  std::vector<std::string> allowed_downloads;
  std::vector<std::string> allowed_pages;
  bool form_body = true;
  std::string source_name;  // the document store's source of its downloads
};

// Where the portals are and what their clients pace on. The application uses
// the public hosts and the process's clock; tests and the test build put their
// own in place.
struct PortalSetup {
  uyap::UyapHosts hosts = uyap::default_uyap_hosts();
  std::shared_ptr<const Clock> clock;  // null: the process's clock
  uyap::RandomSource random;           // empty: random_ms
};
PortalSetup portal_setup();
void set_portal_setup(PortalSetup setup);

// The portal of an exact id (`vatandas`, `arabulucu`, `bilirkisi`), or "Bilinmeyen portal.".
Result<PortalSpec> portal_spec(std::string_view id, const uyap::UyapHosts& hosts);

// The login window may go to an address only over https to the UYAP or the
// e-Devlet domain or one of their subdomains.
bool is_allowed_portal_host(std::string_view url, const uyap::UyapHosts& hosts);

// The portal's page after the e-Devlet sign-in: a UYAP subdomain, "login.uyap"
// in the path and a query parameter named "code".
bool is_login_callback(std::string_view url, const uyap::UyapHosts& hosts);

// The address's path cut before its first ";" (empty when it does not parse).
std::string url_path_without_params(std::string_view url);

// A form body from the interface's JSON: one pair per member of an object in
// the order received, texts as they are, other values as compact JSON; any
// other value gives no pairs.
http::Pairs form_pairs_from_json(const Json& body);

// The Cookie header of the window's cookies: name=value of each cookie with a
// value, in the shell's order, joined by "; ".
std::string cookie_header(const std::vector<commands::WindowCookie>& cookies);
// A client's jar from that header: pieces split at ";" and at their first "=",
// trimmed, pieces without "=" skipped, a name's last value kept.
std::map<std::string, std::string> cookie_jar(std::string_view header);

// The login queue of one login: an unbounded FIFO of finished page addresses
// and the closed notice. The window's callbacks hold its sending ends; when
// the last of them is gone and the queue is empty, the receiver sees the end.
// Once the receiver is gone, whatever is sent is dropped.
class LoginQueue {
 public:
  struct Entry {
    bool closed = false;
    std::string url;
  };

  class Sender {
   public:
    void page(std::string url) const;
    void closed() const;

   private:
    friend class LoginQueue;
    struct Link;
    explicit Sender(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    std::shared_ptr<Link> link_;
  };

  LoginQueue();
  ~LoginQueue();
  LoginQueue(const LoginQueue&) = delete;
  LoginQueue& operator=(const LoginQueue&) = delete;

  // The sending end (copies share it); call once.
  Sender sender();
  // The next entry; nullopt once no sending end is left and nothing is queued.
  std::optional<Entry> next();

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Entry> entries;
    bool senders_gone = false;
    bool receiver_gone = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zelvo::app
