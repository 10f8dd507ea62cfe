/*
 * Fetches one document from the service and checks the reply field by field before handing it over
 * as a Reader. fetch_document refuses a bad group or identifier, builds the address and the
 * optional parameters, sends the request, and passes a successful JSON body to reader_from_json. A
 * failure at any step returns early with a sentence for the user, so a Reader comes out only when
 * all five fields have passed.
 */
#include "archive/archive.h"

#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace zelvo::archive {

namespace {

// Explicit ASCII ranges keep the answer independent of the locale. Bytes from 0x80 up match
// nothing, so each byte of a multi-byte UTF-8 character is encoded.
bool is_unreserved_or_sub_delim(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                  // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':  // sub-delims
    case '+': case ',': case ';': case '=':
      return true;
    default: return false;
  }
}

bool is_group(std::string_view group) {
  for (auto g : document_groups)
    if (g == group) return true;
  return false;
}

Result<std::string> text_field(const Json& value, const char* key) {
  const auto it = value.find(key);
  if (it == value.end()) return fail(fmt::format("`{}` alanı yok", key));
  if (!it->is_string()) return fail(fmt::format("`{}` alanı metin değil", key));
  return it->get<std::string>();
}

// The client's own words for a failed read of a reply.
std::string causes_text(const http::Failure& failure) {
  // Empty causes are skipped: "a", "" and "b" give "a: b". With nothing left, the general
  // transport text fills the place after the caller's colon.
  std::string out;
  for (const auto& c : failure.causes) {
    if (c.empty()) continue;
    if (!out.empty()) out += ": ";
    out += c;
  }
  return out.empty() ? http::transport_error_text(failure) : out;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // c is unsigned so that c >> 4 stays within 0 to 15 as an index into hex. "a/b" becomes "a%2Fb",
  // and an already encoded "%2F" becomes "%252F".
  for (unsigned char c : text) {
    if (is_unreserved_or_sub_delim(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Json reader_json(const Reader& reader) {
  Json out = Json::object();
  out["title"] = reader.title;
  out["html"] = reader.html;
  out["anchor"] = reader.anchor;
  out["marks"] = reader.marks;
  out["markdown"] = reader.markdown;
  return out;
}

Result<Reader> reader_from_json(const Json& value) {
  if (!value.is_object()) return fail(fmt::format("yanıt bir nesne değil ({})", json_kind(value)));
  Reader r;
  auto title = text_field(value, "title");
  if (!title) return fail(title.error());
  auto html = text_field(value, "html");
  if (!html) return fail(html.error());
  auto anchor = text_field(value, "anchor");
  if (!anchor) return fail(anchor.error());
  const auto marks = value.find("marks");
  if (marks == value.end()) return fail("`marks` alanı yok");
  // The range is checked on 64 bits before the cast below: 4294967295 passes, 4294967296 is
  // refused instead of wrapping to 0.
  if (!is_whole_unsigned(*marks) || marks->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fail("`marks` alanı geçerli bir sayı değil");
  auto markdown = text_field(value, "markdown");
  if (!markdown) return fail(markdown.error());
  r.title = std::move(*title);
  r.html = std::move(*html);
  r.anchor = std::move(*anchor);
  r.marks = static_cast<std::uint32_t>(marks->get<std::uint64_t>());
  r.markdown = std::move(*markdown);
  return r;
}

Result<Reader> fetch_document(const http::Client& http, const DocumentQuery& q) {
  const std::string_view id = q.id;
  // "." and ".." would name another path once the address is normalised.
  if (!is_group(q.group) || id.empty() || id.find_first_of("/?#") != std::string_view::npos || id == "." ||
      id == "..")
    return fail("Geçersiz belge.");

  http::Pairs pairs;
  // An unset or blank value adds no parameter at all, rather than an empty one.
  const auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    const auto t = trim(*value);
    if (!t.empty()) pairs.emplace_back(name, std::string(t));
  };
  add("terms", q.terms);
  add("madde", q.madde);
  add("context", q.context);

  http::Request request = http::Request::get(
      fmt::format("{}/api/desktop/documents/{}/{}", q.base_url, q.group, encode_path_segment(id)));
  request.query(pairs);
  request.bearer(q.key);
  request.header("Accept", "application/json");

  auto sent = http.send(request);
  if (!sent) {
    // A failure of kind body gets the "could not be read" sentence, the same one used below for a
    // body that is not valid JSON or lacks a field; other kinds mean the document could not be
    // fetched.
    if (sent.error().kind == http::Failure::Kind::body)
      return fail(fmt::format("Belge okunamadı: {}", causes_text(sent.error())));
    return fail(fmt::format("Belge alınamadı: {}", http::transport_error_text(sent.error())));
  }
  const http::Response& reply = *sent;
  if (!reply.is_success()) {
    // The service's own message is passed on unchanged for every unsuccessful status; without a
    // string `message` only the status number is told.
    if (auto body = reply.json(); body && body->is_object())
      if (const auto m = body->find("message"); m != body->end() && m->is_string()) return fail(m->get<std::string>());
    return fail(fmt::format("Belge alınamadı (HTTP {}).", reply.status));
  }
  auto body = reply.json();
  if (!body) return fail(fmt::format("Belge okunamadı: {}", causes_text(body.error())));
  auto reader = reader_from_json(*body);
  if (!reader) return fail(fmt::format("Belge okunamadı: {}", reader.error()));
  return reader;
}

}  // namespace zelvo::archive
