/*
 * Runs the two web tools, a search and a page fetch, and turns their outcome into a ToolAnswer. A
 * search posts its query form and hands the reply to search_hits_text, which scans the results
 * markup for titles, addresses and snippets. A fetch passes its address through public_web_address
 * before sending and again at every redirect, then reduces the downloaded bytes to plain text
 * within fixed limits. Bad arguments, transport failures and error statuses come back as sentences
 * flagged as errors, worded by the helpers at the top. The functions share no mutable state.
 */
#include <arpa/inet.h>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "web/web.h"

#ifndef ZELVO_WEB_SEARCH_URL
// A build that defines this macro beforehand replaces the address used when web_search gets none.
#define ZELVO_WEB_SEARCH_URL "https://lite.duckduckgo.com/lite/"
#endif

namespace zelvo::web {

namespace {

constexpr std::string_view address_rule_text = "Yalnızca internetteki http(s) adresleri açılabilir.";

// Arguments that are not an object, a missing member and a non-string value all become empty text,
// so callers have one bad case to handle and the JSON type is checked before get.
std::string text_member(const Json& arguments, const char* name) {
  if (!arguments.is_object()) return {};
  const auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Address {
  std::string scheme, host;
};

// The scheme and host of an absolute address of any scheme.
std::optional<Address> parse_address(const std::string& url) {
  // Accepting any scheme keeps a well-formed address with another scheme apart from an unparseable
  // one: web_fetch answers the first with the address rule and the second as invalid.
  auto parsed = Url::parse(url, {.any_scheme = true});
  if (!parsed) return std::nullopt;
  Address a{parsed->part(UrlPart::scheme).value_or(""), parsed->part(UrlPart::host).value_or("")};
  // Lower-casing here lets public_web_address compare schemes and host suffixes exactly.
  for (auto& c : a.scheme) c = ascii_lower(c);
  for (auto& c : a.host) c = ascii_lower(c);
  return a;
}

// The HTTP client's own description of a failure.
std::string failure_description(const http::Failure& failure) {
  // Empty causes are dropped so the joined text has no stray separators: "a", "" and "b" give "a:
  // b". The status is used only when no cause is left.
  std::vector<std::string> causes;
  for (const auto& c : failure.causes)
    if (!c.empty()) causes.push_back(c);
  if (!causes.empty()) return fmt::format("{}", fmt::join(causes, ": "));
  if (failure.kind == http::Failure::Kind::status) return fmt::format("sunucu {} yanıtı verdi", failure.status);
  return "bilinmeyen hata";
}

std::string status_text(int status) {
  const auto reason = http::reason_phrase(status);
  return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

ToolAnswer error(std::string text) { return ToolAnswer{std::move(text), true}; }

}  // namespace

std::string_view default_search_url() { return ZELVO_WEB_SEARCH_URL; }

std::vector<chat::ToolDeclaration> web_tool_declarations() {
  // Each tool takes one required string. The field names given below must match those web_search
  // and web_fetch read through text_member.
  const auto schema = [](const char* field, const char* description) {
    Json properties = Json::object();
    properties[field] = Json{{"type", "string"}, {"description", description}};
    return Json{{"type", "object"}, {"properties", properties}, {"required", Json::array({field})}};
  };
  return {
      {"web_search",
       "İnternette arama yapar; hava durumu, döviz kuru, haber gibi güncel ve genel bilgiler için. Hukuki içtihat "
       "ve mevzuat için Zelvo araçlarını kullan.",
       schema("query", "Arama ifadesi")},
      {"web_fetch", "Bir web sayfasının metnini getirir (ör. web_search sonucundaki bir adres).",
       schema("url", "Sayfanın tam adresi (https://…)")},
  };
}

bool public_web_address(std::string_view url) {
  const auto address = parse_address(std::string(url));
  if (!address || (address->scheme != "http" && address->scheme != "https")) return false;
  std::string_view host = address->host;
  // A name with its root's dot is the same name: "localhost." is localhost.
  if (host.ends_with('.')) host.remove_suffix(1);
  // A bracketed IPv6 host is judged without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return http::public_peer_ip(host.substr(1, host.size() - 2));
  const std::string host_text(host);
  unsigned char bytes[4];
  if (inet_pton(AF_INET, host_text.c_str(), bytes) == 1) return http::public_peer_ip(host);
  // A single-label name such as "router" is refused.
  if (host.find('.') == std::string_view::npos) return false;
  return host != "localhost" && !host.ends_with(".localhost") && !host.ends_with(".local");
}

// Splits the page at each result marker. The address is taken from before the marker, the title
// and snippet from the piece after it, which ends at the next marker or the end of the page.
std::string search_hits_text(std::string_view page) {
  static constexpr std::string_view marker = "class='result-link'";
  static constexpr std::string_view href = "href=\"";
  static constexpr std::string_view snippet_marker = "class='result-snippet'>";
  std::vector<std::string> hits;
  auto found = page.find(marker);
  if (found == std::string_view::npos) return {};
  // The last `href="` wholly before the current piece, the first quote after
  // it, and the next one not yet passed: each found once for the whole page.
  std::size_t last_href = std::string_view::npos, last_quote = std::string_view::npos;
  std::size_t pending_href = page.find(href);
  while (hits.size() < max_search_hits) {
    const std::size_t start = found + marker.size();
    const std::size_t next = page.find(marker, start);
    const std::string_view piece = page.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // pending_href only moves forward, so links are not searched again from the top for every hit.
    while (pending_href != std::string_view::npos && pending_href + href.size() <= start) {
      last_href = pending_href;
      last_quote = page.find('"', last_href + href.size());
      pending_href = page.find(href, pending_href + 1);
    }
    // The closing quote must also lie before the piece, otherwise the hit is skipped and does not
    // count towards the limit.
    if (last_href != std::string_view::npos && last_quote != std::string_view::npos && last_quote < start) {
      const std::size_t from = last_href + href.size();
      const std::string address = decode_html_entities(page.substr(from, last_quote - from));
      std::string title;
      // The piece starts inside the link's opening tag, so the title begins after the first ">".
      // Without a closing tag it runs to the end of the piece.
      if (const auto gt = piece.find('>'); gt != std::string_view::npos) {
        const auto end = piece.find("</a>", gt + 1);
        title = html_to_text(piece.substr(gt + 1, end == std::string_view::npos ? std::string_view::npos : end - gt - 1));
      }
      std::string snippet;
      if (const auto s = piece.find(snippet_marker); s != std::string_view::npos) {
        const std::size_t from_snippet = s + snippet_marker.size();
        const auto end = piece.find("</td>", from_snippet);
        snippet = html_to_text(piece.substr(
            from_snippet, end == std::string_view::npos ? std::string_view::npos : end - from_snippet));
      }
      hits.push_back(fmt::format("{}\n{}\n{}", title, address, snippet));
    }
    if (next == std::string_view::npos) break;
    found = next;
  }
  return fmt::format("{}", fmt::join(hits, "\n\n"));
}

ToolAnswer web_search(const http::Client& client, const Json& arguments, std::stop_token stop,
                      std::string_view search_url) {
  const std::string query = text_member(arguments, "query");
  if (trim(query).empty()) return error("Arama ifadesi boş.");
  auto request = http::Request::post(std::string(search_url));
  request.header("User-Agent", std::string(web_user_agent));
  request.form({{"q", query}});
  auto response = client.send(request, stop);
  if (!response) {
    if (response.error().kind == http::Failure::Kind::body)
      return error(fmt::format("Web araması okunamadı: {}", failure_description(response.error())));
    return error(fmt::format("Web araması yapılamadı: {}", failure_description(response.error())));
  }
  // Other statuses go on to the scan, where a page without hits gives the no-results error.
  if (response->status >= 400 && response->status <= 599)
    return error(fmt::format("Web araması yapılamadı: sunucu {} yanıtı verdi", status_text(response->status)));
  std::string hits = search_hits_text(response->text());
  if (hits.empty()) return error("Web aramasında sonuç bulunamadı.");
  return ToolAnswer{std::move(hits), false};
}

ToolAnswer web_fetch(const http::Client& client, const Json& arguments, std::stop_token stop) {
  const std::string url = text_member(arguments, "url");
  if (!parse_address(url)) return error("Geçersiz adres.");
  if (!public_web_address(url)) return error(std::string(address_rule_text));
  auto request = http::Request::get(url);
  request.header("User-Agent", std::string(web_user_agent));
  request.public_peers_only = true;
  // Without this check a public page could redirect the fetch to a local address.
  request.redirect_allowed = [](const std::string& next) { return public_web_address(next); };
  request.total_timeout = page_time_limit;
  std::string body;
  const http::ChunkSink keep = [&](const http::Response&, std::string_view chunk) {
    // The substr keeps body within the limit, so the subtraction cannot wrap. With 5,242,000 bytes
    // held, a 16,384-byte chunk adds 880 and the sink returns false.
    body.append(chunk.substr(0, max_page_bytes - body.size()));
    return body.size() < max_page_bytes;
  };
  auto response = client.stream(request, keep, stop);
  if (!response) {
    const auto& failure = response.error();
    if (failure.address_refused) return error(std::string(address_rule_text));
    if (failure.kind == http::Failure::Kind::body)
      return error(fmt::format("Sayfa okunamadı: {}", failure_description(failure)));
    return error(fmt::format("Sayfa açılamadı: {}", failure_description(failure)));
  }
  if (!response->is_success()) return error(fmt::format("Sayfa {} döndü.", status_text(response->status)));
  // The byte limit can split a UTF-8 character, hence the lossy conversion first. Blocks go before
  // the tags, because html_to_text alone would leave script and style contents in the text.
  std::string text = html_to_text(remove_blocks(lossy_utf8(body)));
  // Counts characters, not bytes. Exactly 20,000 stay untouched; a longer text ends up at 20,004
  // with the four-character mark.
  if (char_count(text) > max_page_chars) {
    text = std::string(cut_chars(text, max_page_chars));
    text += " […]";
  }
  return ToolAnswer{std::move(text), false};
}

}  // namespace zelvo::web
