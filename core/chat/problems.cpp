#include "chat/problems.h"

#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"

namespace zelvo::chat {

namespace {

constexpr std::array<std::string_view, 12> quota_words{
    "usage limit",        "rate limit",          "rate_limit",     "ratelimit",
    "quota",              "resource_exhausted",  "resource exhausted", "too many requests",
    "credit balance",     "insufficient_quota",  "out of credits", "limit reached",
};

constexpr std::array<std::string_view, 11> sign_in_words{
    "not logged in",    "please log in",        "please login",  "login required",
    "invalid api key",  "invalid_api_key",      "invalid x-api-key", "authentication_error",
    "unauthorized",     "token has expired",    "session has expired",
};

constexpr std::array<std::string_view, 4> load_words{
    "overloaded",
    "service unavailable",
    "temporarily unavailable",
    "server is busy",
};

constexpr std::size_t note_chars = 200;

template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A number that runs on into one of these is part of a word, a path, a file
// name, a version or a date ("av429", "/srv/429/", "run_429", "t11-03-429z",
// "1.429"), not a status: only digits are refused at the code's own place in
// the API's replies ("(429)", "429:", "[429]").
bool touches_code(char32_t c) {
  return (c < 0x80 && is_ascii_digit(static_cast<char>(c))) || c == '/' || c == '_' || c == '-' || c == '.' ||
         is_letter(c);
}

// " (yaklaşık … sonra yenileniyor)" when the text names a reset moment that
// has not passed yet.
std::string reset_hint(std::string_view lowered) {
  const std::size_t bar = lowered.find('|');
  if (bar == std::string_view::npos) return {};
  std::string_view piece = lowered.substr(bar + 1);
  piece = piece.substr(0, piece.find('|'));
  piece = trim(piece);
  std::uint64_t reset = 0;
  std::size_t digits = 0;
  for (; digits < piece.size() && is_ascii_digit(piece[digits]); ++digits) {
    const auto d = static_cast<std::uint64_t>(piece[digits] - '0');
    if (reset > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return {};
    reset = reset * 10 + d;
  }
  if (digits == 0) return {};
  const auto now = static_cast<std::uint64_t>(unix_seconds());
  if (reset < now) return {};
  const std::uint64_t r = reset - now;
  if (r <= 3599) return fmt::format(" (yaklaşık {} dakika sonra yenileniyor)", std::max<std::uint64_t>(r / 60, 1));
  const std::uint64_t h = r / 3600;
  const std::uint64_t m = (r / 60) % 60;
  if (m == 0) return fmt::format(" (yaklaşık {} saat sonra yenileniyor)", h);
  return fmt::format(" (yaklaşık {} saat {} dakika sonra yenileniyor)", h, m);
}

std::string service_note(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  return fmt::format(" (Hizmetin mesajı: {})", cut_chars(trimmed, note_chars));
}

}  // namespace

bool find_status_code(std::string_view text, std::string_view code) {
  if (code.empty()) return false;
  for (std::size_t at = text.find(code); at != std::string_view::npos; at = text.find(code, at + 1)) {
    const std::size_t end = at + code.size();
    std::optional<char32_t> before;
    if (at > 0) {
      std::size_t start = at - 1;
      while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      before = decode_utf8(text, start);
    }
    std::optional<char32_t> after;
    if (end < text.size()) {
      std::size_t next = end;
      after = decode_utf8(text, next);
    }
    if (!(before && touches_code(*before)) && !(after && touches_code(*after))) return true;
  }
  return false;
}

std::optional<ProviderProblem> classify_provider_error(std::string_view text) {
  const std::string lowered = to_lower(text);
  const auto code = [&](std::string_view c) { return find_status_code(lowered, c); };
  if (holds_any(lowered, quota_words) || code("429") || code("402")) {
    return ProviderProblem{
        fmt::format("Yapay zekâ hizmetinin kullanım kotası dolmuş{}. Kota yenilenince tekrar deneyin ya da "
                    "Ayarlar'dan başka bir sağlayıcı seçin.{}",
                    reset_hint(lowered), service_note(text)),
        ProblemKind::quota};
  }
  if (holds_any(lowered, sign_in_words) || code("401")) {
    return ProviderProblem{
        fmt::format("Yapay zekâ hizmetinde oturum açık değil, süresi dolmuş ya da anahtar geçersiz. Ayarlar'dan "
                    "yeniden giriş yapın ya da anahtarınızı kontrol edin.{}",
                    service_note(text)),
        ProblemKind::auth};
  }
  if (holds_any(lowered, load_words) || code("529") || code("503")) {
    return ProviderProblem{
        fmt::format("Yapay zekâ hizmeti şu an aşırı yoğun; birkaç dakika sonra tekrar deneyin.{}", service_note(text)),
        ProblemKind::busy};
  }
  return std::nullopt;
}

std::string provider_http_error(std::uint16_t status, std::string_view body) {
  std::string message(body);
  if (const auto parsed = parse_json(body); parsed && parsed->is_object()) {
    if (const auto error = parsed->find("error"); error != parsed->end() && error->is_object()) {
      if (const auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
    }
  }
  if (auto problem = classify_provider_error(fmt::format("{} [{}]", message, status))) return std::move(problem->message);
  // A service that gives no message of its own is not quoted as an empty one.
  if (trim(message).empty()) return fmt::format("Model sağlayıcısı hatayla yanıt verdi (HTTP {}).", status);
  return fmt::format("Model sağlayıcısı {} döndü: {}", status, message);
}

}  // namespace zelvo::chat
