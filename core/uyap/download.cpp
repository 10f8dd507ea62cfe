// The throttled, streamed document download.
#include "uyap/download.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "uyap/internal.h"

namespace zelvo::uyap {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

constexpr std::string_view download_failed_what = "Evrak indirilemedi";

// A page that is not the document is read only this far: its classification
// and its excerpt need only the start.
constexpr std::size_t max_page_bytes = 1u << 20;
// A JSON reply is held back this far to see whether it is the portal's error
// envelope; a longer one is a document and goes on to the sink.
constexpr std::size_t max_envelope_bytes = 64u << 10;

// Whole seconds of a wait, halves rounded away from zero.
std::uint64_t rounded_seconds(nanoseconds wait) {
  const auto ns = std::max<nanoseconds::rep>(0, wait.count());
  return static_cast<std::uint64_t>((ns + 500'000'000) / 1'000'000'000);
}

// Tells the notifier about a wait of more than half a second, then sleeps it.
void announce_and_sleep(UyapClient& client, nanoseconds wait) {
  const std::uint64_t seconds = rounded_seconds(wait);
  if (seconds > 0 && client.wait_notifier) client.wait_notifier(seconds);
  if (wait > nanoseconds::zero()) clock_of(client).sleep_for(wait, {});
}

// The download window: a fifth download within it waits for the oldest one to
// leave it (plus a random extra), and the window starts afresh after the wait.
void keep_download_window(UyapClient& client) {
  const auto now = clock_of(client).steady();
  const auto window = milliseconds(UyapClient::download_window_ms);
  while (!client.recent_downloads.empty() && now - client.recent_downloads.front() >= window)
    client.recent_downloads.pop_front();
  if (client.recent_downloads.size() < UyapClient::downloads_per_window) return;
  const auto extra = milliseconds(draw(client, 0, UyapClient::jitter_ms));
  const nanoseconds wait = std::max<nanoseconds>(nanoseconds::zero(),
                                                 window + extra - (now - client.recent_downloads.front()));
  announce_and_sleep(client, wait);
  client.recent_downloads.clear();
}

std::optional<std::string> content_type_header(const http::Response& head) {
  auto type = head.header("Content-Type");
  if (!type || !is_header_text(*type)) return std::nullopt;
  return type;
}

bool is_html(const http::Response& head) {
  const auto type = content_type_header(head);
  return type && ascii_lowered(*type).find("text/html") != std::string::npos;
}

// A JSON media type: application/json, text/json or any "+json" type.
bool is_json(const http::Response& head) {
  const auto type = content_type_header(head);
  if (!type) return false;
  std::string media = ascii_lowered(type->substr(0, type->find(';')));
  media.erase(0, media.find_first_not_of(" \t"));
  media.erase(media.find_last_not_of(" \t") + 1);
  return media == "application/json" || media == "text/json" || media.ends_with("+json");
}

// Where the body of one reply goes.
enum class Route {
  none,      // not decided yet
  away,      // a redirect or 401: the session is lost, the body is not read
  page,      // a page instead of the document: kept (bounded) for its sentence
  envelope,  // JSON: held back until it is known not to be the error envelope
  document,  // the document: to the sink
};

Route route_of(const http::Response& head) {
  if ((head.status >= 300 && head.status <= 399) || head.status == 401) return Route::away;
  if (!head.is_success() || is_html(head)) return Route::page;
  if (is_json(head)) return Route::envelope;
  return Route::document;
}

struct Fetched {
  std::uint64_t size = 0;
  std::string content_type;  // the reply's, "application/octet-stream" when it gives none usable
};

// One paced exchange for the document, its body streamed to the sink once the
// reply is known to be the document.
UyapResult<Fetched> fetch(UyapClient& client, const http::Request& request, const DocumentSink& sink) {
  if (auto paced = pace_before_send(client); !paced) return std::unexpected(std::move(paced.error()));

  std::optional<http::Response> head;
  Route route = Route::none;
  std::string held;  // the page, or the JSON held back
  std::uint64_t sent = 0;
  std::optional<std::string> sink_failure;
  const auto give = [&](std::string_view bytes) {
    if (bytes.empty()) return true;
    if (auto taken = sink(bytes); !taken) {
      sink_failure = std::move(taken.error());
      return false;
    }
    sent += bytes.size();
    return true;
  };
  const http::ChunkSink chunks = [&](const http::Response& h, std::string_view chunk) {
    if (!head) {
      head = h;
      route = route_of(h);
    }
    switch (route) {
      case Route::none:
      case Route::away: return false;
      case Route::page:
        held.append(chunk.substr(0, max_page_bytes - std::min(max_page_bytes, held.size())));
        return held.size() < max_page_bytes;
      case Route::envelope:
        if (held.size() + chunk.size() <= max_envelope_bytes) {
          held.append(chunk);
          return true;
        }
        route = Route::document;
        if (!give(held)) return false;
        held.clear();
        return give(chunk);
      case Route::document: return give(chunk);
    }
    return false;
  };

  auto out = client.http_client.stream(request, chunks);
  client.last_request = clock_of(client).steady();
  std::optional<std::string> broke;  // the body did not come whole
  if (!out) {
    if (!head) return std::unexpected(UyapError::message(uyap_unreachable_error(out.error())));
    broke = uyap_unreachable_error(out.error());
  } else {
    head = std::move(*out);
    if (route == Route::none) route = route_of(*head);
  }
  store_response_cookies(client, *head);

  switch (route) {
    case Route::none:
    case Route::away: return std::unexpected(UyapError::session_lost());
    case Route::page: {
      http::Response page = *head;
      page.body = broke ? std::string() : std::move(held);
      return std::unexpected(uyap_page_error(client, head->status, reply_text(page), download_failed_what));
    }
    case Route::envelope: {
      if (broke) return std::unexpected(UyapError::message(std::move(*broke)));
      if (auto value = parse_json(held)) {
        if (auto error = envelope_error(client, *value)) return std::unexpected(std::move(*error));
      }
      if (!give(held)) return std::unexpected(UyapError::message(std::move(*sink_failure)));
      break;
    }
    case Route::document:
      if (sink_failure) return std::unexpected(UyapError::message(std::move(*sink_failure)));
      if (broke) return std::unexpected(UyapError::message(std::move(*broke)));
      break;
  }
  return Fetched{sent, content_type_header(*head).value_or("application/octet-stream")};
}

struct Prepared {
  http::Request request;
  std::optional<std::string> content_type;  // none: from the reply
};

UyapResult<Prepared> prepare(UyapClient& client, const DownloadSource& source) {
  if (const auto* document = std::get_if<UyapDocument>(&source)) {
    auto mime = uyap_call_json_once(client, mime_type_path, Json{{"evrakId", document->document_id}});
    if (!mime) return std::unexpected(std::move(mime.error()));
    Prepared prepared{build_uyap_request(client, http::Method::get, document_path), document_content_type(*mime)};
    prepared.request.query({{"evrakId", document->document_id}, {"dosyaId", document->case_id}});
    return prepared;
  }
  const auto& portal = std::get<PortalPath>(source);
  Prepared prepared{build_uyap_request(client, http::Method::get, portal.path), std::nullopt};
  if (!portal.query.empty()) prepared.request.query(portal.query);
  return prepared;
}

}  // namespace

std::string document_content_type(const Json& reply) {
  if (reply.is_object()) {
    const auto it = reply.find("mimeType");
    if (it != reply.end() && it->is_string()) {
      const std::string& type = it->get_ref<const std::string&>();
      if (type == "application/jasperreport" || type == "application/stylereport") return "application/pdf";
      return type;
    }
  }
  return "application/pdf";
}

Result<DownloadedDocument> uyap_download_document(UyapClient& client, const DownloadSource& source,
                                                  const DocumentSink& sink) {
  bool relogged = false;
  std::uint64_t restrictions = 0;
  for (;;) {
    UyapError error = UyapError::session_lost();
    if (client.has_session()) {
      auto attempt = [&]() -> UyapResult<DownloadedDocument> {
        auto prepared = prepare(client, source);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        keep_download_window(client);
        auto fetched = fetch(client, prepared->request, sink);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        client.recent_downloads.push_back(clock_of(client).steady());
        return DownloadedDocument{prepared->content_type.value_or(std::move(fetched->content_type)), fetched->size};
      }();
      if (attempt) return std::move(*attempt);
      error = std::move(attempt.error());
    }
    switch (error.kind) {
      case UyapError::Kind::SessionLost:
        if (relogged) {
          client.logged_in = false;
          return fail(std::string(session_ended_sentence));
        }
        relogged = true;
        if (auto relogin = uyap_relogin(client); !relogin) return fail(std::move(relogin.error()));
        continue;
      case UyapError::Kind::Blocked: {
        if (restrictions >= UyapClient::block_retries)
          return fail(fmt::format(fmt::runtime(restricted_retries_sentence), restrictions));
        ++restrictions;
        const auto now = clock_of(client).steady();
        const nanoseconds wait =
            client.blocked_until && *client.blocked_until > now ? nanoseconds(*client.blocked_until - now) : nanoseconds::zero();
        announce_and_sleep(client, wait);
        continue;
      }
      default: return fail(uyap_error_message(error, client.hosts));
    }
  }
}

}  // namespace zelvo::uyap
