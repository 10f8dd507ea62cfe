// Reading reply texts: the charset, the classification of pages that should
// have been data, and the excerpt an unexpected page is quoted with.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "base/text.h"
#include "uyap/internal.h"
#include "uyap/uyap.h"

namespace zelvo::uyap {

namespace {

// Characters of a reply that classification and the login-page test look at.
constexpr std::size_t classified_chars = 6000;
constexpr std::size_t login_page_chars = 3000;
// Counted in decoded characters, joining blanks included; the closing "…" comes on top of it.
constexpr std::size_t excerpt_chars = 160;


// The charset parameter of a Content-Type value, unquoted; empty when none.
std::string charset_of(std::string_view content_type) {
  // `at` stands on the ";" before the parameter under test, so the media type itself is skipped.
  // The first parameter named charset wins, whatever the case of its name.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view param = content_type.substr(at + 1);
    const auto next = param.find(';');
    param = param.substr(0, next);
    // `next` counts from the start of `param`, which lies at `at + 1`, so both are added back. In
    // "a;b;c" `at` is 1 and `next` is 1, which gives 3, the second ";".
    at = next == std::string_view::npos ? next : at + 1 + next;
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (ascii_lowered(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    // The size test keeps a lone quote, which is front and back at once, from passing as a quoted
    // value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(trim(value));
  }
  return {};
}

// Every unmapped or malformed byte sequence becomes U+FFFD (ICU's own
// substitute is U+001A for some single-byte tables).
void to_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                    UErrorCode* err) {
  // The reasons above UCNV_IRREGULAR are reset, close and clone notices of the converter. They
  // carry no bytes to replace, so nothing may be written for them.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  static constexpr UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// Closes the ICU handle on every return path of decode_with, the failing ones included.
struct Converter {
  UConverter* c = nullptr;
  ~Converter() {
    if (c) ucnv_close(c);
  }
};

// None when ICU can't open the charset or the conversion fails as a whole; reply_text then reads
// the bytes as UTF-8. Malformed bytes alone don't fail, since to_replacement stands in for them.
std::optional<std::string> decode_with(const std::string& charset, std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  Converter conv{ucnv_open(charset.c_str(), &err)};
  if (U_FAILURE(err) || !conv.c) return std::nullopt;
  ucnv_setToUCallBack(conv.c, to_replacement, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  std::array<UChar, 4096> buffer{};
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  UChar carry = 0;  // a leading surrogate whose trailing half comes in the next round
  for (;;) {
    UChar* target = buffer.data();
    if (carry) *target++ = std::exchange(carry, 0);
    // ICU functions return at once when the code already holds a failure, and the overflow of the
    // previous round is one, so it must be cleared here.
    err = U_ZERO_ERROR;
    // ICU moves `source` and `target` forward, so the next round continues where this one stopped.
    // The whole input is at hand from the start, hence flush is true in each round and a sequence
    // cut off at the end is reported too.
    ucnv_toUnicode(conv.c, &target, buffer.data() + buffer.size(), &source, source_end, nullptr, true, &err);
    // A full buffer is the normal sign that another round is needed, not an error.
    const bool more = err == U_BUFFER_OVERFLOW_ERROR;
    if (!more && U_FAILURE(err)) return std::nullopt;
    const UChar* end = target;
    // A pair can straddle two rounds. For U+1F600 the buffer may end in D83D; it is held back and
    // put first in the next round, where DE00 follows it.
    if (more && end > buffer.data() && U16_IS_LEAD(end[-1])) carry = *--end;
    for (const UChar* p = buffer.data(); p < end;) {
      char32_t c = *p++;
      // Joins a pair into one code point, D83D DE00 into 1F600. A half without its partner has no
      // UTF-8 form and becomes U+FFFD.
      if (U16_IS_LEAD(c) && p < end && U16_IS_TRAIL(*p)) c = U16_GET_SUPPLEMENTARY(c, *p++);
      else if (U16_IS_SURROGATE(c)) c = 0xFFFD;
      append_utf8(out, c);
    }
    if (!more) return out;
  }
}

bool is_utf8_name(const std::string& name) { return name == "utf-8" || name == "utf8"; }

}  // namespace

std::string reply_text(const http::Response& reply) {
  const auto content_type = reply.header("Content-Type");
  const std::string charset = content_type ? ascii_lowered(charset_of(*content_type)) : std::string();
  // UTF-8 needs no converter. A missing or unknown charset ends in the same lossy reading, so this
  // function has no failure result.
  if (!charset.empty() && !is_utf8_name(charset)) {
    if (auto text = decode_with(charset, reply.body)) return std::move(*text);
  }
  return lossy_utf8(reply.body);
}

// Expects lower-cased text: capital letters such as "Ş" pass through unchanged. "güvenlik
// doğrulaması" becomes "guvenlik dogrulamasi", the form in which classify_uyap_response writes its
// markers.
std::string fold_turkish_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      out += text[at++];
      continue;
    }
    const std::size_t start = at;
    const char32_t c = decode_utf8(text, at);
    switch (c) {
      case U'ç': out += 'c'; break;
      case U'ö': out += 'o'; break;
      case U'ü': out += 'u'; break;
      case U'ğ': out += 'g'; break;
      case U'ı': out += 'i'; break;
      case U'ş': out += 's'; break;
      // Unicode lower-casing turns "İ" into "i" plus this combining dot; dropping it leaves the
      // plain "i" the markers use.
      case U'\u0307': break;
      // Copies the original bytes rather than the decoded character, so other letters stay exactly
      // as they came.
      default: out.append(text.substr(start, at - start));
    }
  }
  return out;
}

bool is_edevlet_login_page(std::string_view text, const UyapHosts& hosts) {
  const std::string head = to_lower(cut_chars(text, login_page_chars));
  // Without this test, data that merely mentions e-devlet would count as a login page.
  if (head.find("<html") == std::string::npos) return false;
  return head.find("giris.jsp") != std::string::npos ||
         (!hosts.edevlet_domain.empty() && head.find(ascii_lowered(hosts.edevlet_domain)) != std::string::npos) ||
         head.find("e-devlet") != std::string::npos;
}

// The first matching group decides, so the order matters: a human check or restriction page that
// also bears the portal's name must not be reported as a lost session.
ReplyClass classify_uyap_response(std::string_view text, const UyapHosts& hosts) {
  const std::string folded = fold_turkish_ascii(to_lower(cut_chars(text, classified_chars)));
  const auto has_any = [&](std::initializer_list<std::string_view> markers) {
    for (auto m : markers)
      if (folded.find(m) != std::string::npos) return true;
    return false;
  };
  if (has_any({"nosessionobject", "unauthorized"})) return ReplyClass::SessionLost;
  if (has_any({"insan oldugunuzu dogrulamaniz", "robot olmadiginizi", "guvenlik dogrulamasi"}))
    return ReplyClass::HumanCheck;
  if (has_any({"insan kullanimina uygun olmayan", "erisiminiz gecici olarak durdurul", "guvenlik sistemlerimiz"}))
    return ReplyClass::Restricted;
  if (has_any({"avukat portal", "recaptchaoptions"})) return ReplyClass::SessionLost;
  // With an empty host the search would shrink to "/portal" and match far more pages.
  if (!hosts.content_host.empty() && folded.find(ascii_lowered(hosts.content_host) + "/portal") != std::string::npos)
    return ReplyClass::SessionLost;
  // Gets the unfolded text, because the test cuts and lower-cases for itself.
  if (is_edevlet_login_page(text, hosts)) return ReplyClass::SessionLost;
  return ReplyClass::Ordinary;
}

// "<p>Bir <b>iki</b></p>" gives "Bir iki". Only the tags go; text between script or style tags
// stays in.
std::string page_excerpt(std::string_view text) {
  // Tags dropped, every ">" a blank, white space runs joined by one blank.
  std::string out;
  bool in_tag = false, blank = false;
  std::size_t chars = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = decode_utf8(text, at);
    if (c == U'<') {
      in_tag = true;
      continue;
    }
    if (c == U'>') {
      in_tag = false;
      blank = true;
      continue;
    }
    if (in_tag) continue;
    if (is_white_space(c)) {
      blank = true;
      continue;
    }
    // A blank is written only once a visible character follows, so the excerpt neither starts with
    // one nor ends in one when the text runs out.
    if (blank && !out.empty()) {
      if (chars == excerpt_chars) return out + "…";
      out += ' ';
      ++chars;
    }
    blank = false;
    // Tested again because the blank may have taken the last place. The test runs only when
    // another character is waiting, so a text of exactly 160 characters gets no "…".
    if (chars == excerpt_chars) return out + "…";
    append_utf8(out, c);  // a stray byte becomes U+FFFD: the excerpt stays valid UTF-8
    ++chars;
  }
  return out.empty() ? std::string("(boş yanıt)") : out;
}

}  // namespace zelvo::uyap
