// A UYAP portal on a loopback server: replies scripted per path (each path's
// replies are used in order, the last one repeating; an unscripted path is
// answered 404), every request logged raw by the server. Later endpoints
// (search, documents) are scripted the same way or routed on server().
//
// The login endpoints answer as the portal does unless scripted: "web1.uyap"
// accepts the e-signature application's signature (any txId) with
// {"success":true} and a cookie, "login.uyap" answers its status with the
// session cookie and opens that session, "kullanici_bilgileri.uyap" gives the
// user record to the open session's cookie and "NoSessionObject" to anything
// else, "kill_session.uyap" closes the session.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "fakes/loopback_server.h"

namespace zelvo::testing {

struct PortalReply {
  int status = 200;
  std::string body;
  HeaderList headers;

  static PortalReply json(std::string body, int status = 200);
  static PortalReply html(std::string body, int status = 200);
  // Bytes with the Content-Type given (a charset, say).
  static PortalReply typed(std::string body, std::string content_type, int status = 200);
  PortalReply& set_cookie(std::string value);
};

class FakeUyapPortal {
 public:
  FakeUyapPortal();

  LoopbackServer& server() { return server_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const { return server_.url(); }

  // Replaces the replies of a path ("/x.ajx", without the query).
  void script(std::string path, std::vector<PortalReply> replies);
  // The requests that reached the portal, in order (all, or those of one path).
  std::vector<RawRequest> requests() const { return server_.requests(); }
  std::vector<RawRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const { return server_.request_count(); }

  void set_accepted_signature(std::string signature);
  void set_login_status(int status);
  // Text put in front of the value of every cookie the portal hands out.
  void set_cookie_prefix(std::string prefix) {
    std::lock_guard l(m_);
    cookie_prefix_ = std::move(prefix);
  }
  // The portal forgets the open session (its cookie no longer counts).
  void drop_session();
  bool session_open() const;
  // The cookie (name=value) of the open session, empty when none.
  std::string session_cookie() const;
  static Json user();

 private:
  LoopbackServer server_;
  mutable std::mutex m_;
  std::map<std::string, std::vector<PortalReply>> scripts_;
  std::map<std::string, std::size_t> used_;
  std::string accepted_signature_;
  int login_status_ = 200;
  int sessions_ = 0;
  std::string session_;  // value of the open session's cookie, empty when none
  std::string cookie_prefix_;

  std::optional<PortalReply> login_reply(const RawRequest& request);
};

}  // namespace zelvo::testing
