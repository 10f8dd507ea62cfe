// The web tools of API-provider turns: `web_search` over a search engine's
// lite results page and `web_fetch` of one public page as plain text, and the
// HTML-to-text functions they share. Both tools always answer with a text and
// an error flag; neither fails the turn.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "chat/tools.h"

namespace zelvo::web {

// What a tool answers: its text and whether that text reports an error.
struct ToolAnswer {
  std::string text;
  bool is_error = false;

  bool operator==(const ToolAnswer&) const = default;
};

// The two declarations, web_search then web_fetch.
std::vector<chat::ToolDeclaration> web_tool_declarations();

// The browser identity both tools send.
inline constexpr std::string_view web_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";

// The built-in lite results page.
std::string_view default_search_url();

// At most this many hits per search.
inline constexpr std::size_t max_search_hits = 8;
// A fetched page's text is cut after this many characters.
inline constexpr std::size_t max_page_chars = 20000;
// A fetched body is read up to this many bytes; the rest is not downloaded.
inline constexpr std::size_t max_page_bytes = 5 * 1024 * 1024;
// The longest a fetch may take, redirects included.
inline constexpr std::chrono::seconds page_time_limit{30};

// Runs the query (the text member `query`; anything else counts as empty).
ToolAnswer web_search(const http::Client& client, const Json& arguments, std::stop_token stop = {},
                      std::string_view search_url = default_search_url());
// The text of one public page (the text member `url`).
ToolAnswer web_fetch(const http::Client& client, const Json& arguments, std::stop_token stop = {});

// Whether an address may be fetched: http or https, and a host that is a
// dotted name other than localhost, *.localhost and *.local, or a public
// numeric address (http::public_peer_ip). A host written with a trailing dot
// is judged without it.
bool public_web_address(std::string_view url);

// The hits of a results page as the tool's text; empty when there is none.
std::string search_hits_text(std::string_view page);

// The page text with whole script, style and noscript blocks removed
// (tag names compared without regard to ASCII case).
std::string remove_blocks(std::string_view html);
// HTML as plain text on one line.
std::string html_to_text(std::string_view html);
// &nbsp; &quot; &#39; &#x27; &lt; &gt; and, last, &amp;.
std::string decode_html_entities(std::string_view text);

}  // namespace zelvo::web
