// Recognising quota, sign-in and load troubles in a provider's or agent's
// words, with the quota's reset time read against an injected clock, and the
// error text of a failed provider answer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/http.h"
#include "base/text.h"
#include "chat/problems.h"
#include "fakes/test_env.h"

namespace zelvo::chat {
namespace {

// Unix seconds reported by the fixed clock; the reset times in the cases are offsets from it.
constexpr long long now = 1'800'000'000;

// The quota sentence is kept in two halves because the reset hint, when there is one, goes between
// them.
const std::string quota_head = "Yapay zekâ hizmetinin kullanım kotası dolmuş";
const std::string quota_tail = ". Kota yenilenince tekrar deneyin ya da Ayarlar'dan başka bir sağlayıcı seçin.";
const std::string auth_text =
    "Yapay zekâ hizmetinde oturum açık değil, süresi dolmuş ya da anahtar geçersiz. Ayarlar'dan yeniden giriş "
    "yapın ya da anahtarınızı kontrol edin.";
const std::string busy_text = "Yapay zekâ hizmeti şu an aşırı yoğun; birkaç dakika sonra tekrar deneyin.";

// The closing part shared by the quota, sign-in and load messages, quoting the service's own
// words.
std::string note(std::string_view excerpt) { return " (Hizmetin mesajı: " + std::string(excerpt) + ")"; }

// The clock is global, so TearDown passes nullptr to bring the real one back; otherwise later
// tests would run at the fixed time.
class ProviderProblems : public ::testing::Test {
 protected:
  void SetUp() override { set_clock(std::make_shared<testing::FixedClock>(now)); }
  void TearDown() override { set_clock(nullptr); }
};

TEST_F(ProviderProblems, WordListsInAnyCase) {
  // Each phrase is tried as written and in capitals, inside a longer sentence. Only the kind is
  // compared here; the full messages are covered by the next test.
  const std::vector<std::pair<ProblemKind, std::vector<const char*>>> lists = {
      {ProblemKind::quota,
       {"usage limit", "rate limit", "rate_limit", "ratelimit", "quota", "resource_exhausted", "resource exhausted",
        "too many requests", "credit balance", "insufficient_quota", "out of credits", "limit reached"}},
      {ProblemKind::auth,
       {"not logged in", "please log in", "please login", "login required", "invalid api key", "invalid_api_key",
        "invalid x-api-key", "authentication_error", "unauthorized", "token has expired", "session has expired"}},
      {ProblemKind::busy, {"overloaded", "service unavailable", "temporarily unavailable", "server is busy"}},
  };
  for (const auto& [kind, words] : lists) {
    for (const char* word : words) {
      for (const std::string& shown : {std::string(word), to_upper(word)}) {
        const std::string text = "Error: " + shown + ".";
        SCOPED_TRACE(text);
        const auto problem = classify_provider_error(text);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, kind);
      }
    }
  }
}

TEST_F(ProviderProblems, Classification) {
  struct Case {
    const char* text;
    std::optional<ProviderProblem> want;
  };
  // When several kinds match, quota wins over sign-in and sign-in over load: "Unauthorized: quota
  // exceeded" is quota, "unauthorized and overloaded" is auth. The numbers 429 and 402 mean quota,
  // 401 auth, 503 and 529 busy, while 500 gives no problem at all. In "id 1429, then 429 again"
  // the first hit lies inside a longer number, and the search has to go on to the second.
  const std::vector<Case> cases = {
      {"HTTP 429 Too Many Requests", ProviderProblem{quota_head + quota_tail + note("HTTP 429 Too Many Requests"),
                                                     ProblemKind::quota}},
      {"status (429)", ProviderProblem{quota_head + quota_tail + note("status (429)"), ProblemKind::quota}},
      {"429: slow down", ProviderProblem{quota_head + quota_tail + note("429: slow down"), ProblemKind::quota}},
      {"code 4290", std::nullopt},
      {"id 1429, then 429 again", ProviderProblem{quota_head + quota_tail + note("id 1429, then 429 again"),
                                                  ProblemKind::quota}},
      {"payment 402", ProviderProblem{quota_head + quota_tail + note("payment 402"), ProblemKind::quota}},
      {"Unauthorized: quota exceeded",
       ProviderProblem{quota_head + quota_tail + note("Unauthorized: quota exceeded"), ProblemKind::quota}},
      {"  Invalid API key\n", ProviderProblem{auth_text + note("Invalid API key"), ProblemKind::auth}},
      {"[401]", ProviderProblem{auth_text + note("[401]"), ProblemKind::auth}},
      {"4011 items", std::nullopt},
      {"Overloaded", ProviderProblem{busy_text + note("Overloaded"), ProblemKind::busy}},
      {"upstream 529", ProviderProblem{busy_text + note("upstream 529"), ProblemKind::busy}},
      {"503", ProviderProblem{busy_text + note("503"), ProblemKind::busy}},
      {"unauthorized and overloaded", ProviderProblem{auth_text + note("unauthorized and overloaded"),
                                                      ProblemKind::auth}},
      {"internal server error 500", std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares kind and message together. The quoted text is trimmed, so "  Invalid API key\n"
    // appears in the note without its blanks.
    EXPECT_EQ(classify_provider_error(c.text), c.want);
  }
}

TEST_F(ProviderProblems, NoteShowsTheFirst200Characters) {
  std::string text = "quota: ";
  for (int i = 0; i < 493; ++i) text += "ş";  // 500 characters, 993 bytes
  const auto problem = classify_provider_error("\n " + text + " \n");
  ASSERT_TRUE(problem);
  // The limit counts characters, not bytes: the excerpt is the 7 of "quota: " plus 193 "ş", which
  // is 393 bytes. A cut after 200 bytes would land in the middle of a two-byte "ş". The blanks
  // around the text are removed before counting, or the excerpt would start with them.
  EXPECT_EQ(problem->message, quota_head + quota_tail + note(cut_chars(text, 200)));
  EXPECT_EQ(char_count(cut_chars(text, 200)), 200u);
}

TEST_F(ProviderProblems, ResetHints) {
  // Writes the moment that lies offset seconds after the fixed now as decimal Unix time.
  const auto at = [](long long offset) { return std::to_string(now + offset); };
  struct Case {
    std::string text;
    std::string hint;
  };
  // The time is read after the first "|", past leading spaces, and ends at the first non-digit, so
  // "s|later" is ignored, while a blank after the first bar gives no hint even if a second bar has
  // a number. Minutes round down but never below 1: 90, 59 and 0 seconds all show 1 minute, 3599
  // shows 59. Zero minutes are left out after the hours, and a past time gives no hint. The
  // largest 64-bit value is still read; the longer number of nines does not fit and is dropped.
  const std::vector<Case> cases = {
      {"Claude usage limit reached|" + at(90), " (yaklaşık 1 dakika sonra yenileniyor)"},
      {"usage limit|" + at(59), " (yaklaşık 1 dakika sonra yenileniyor)"},
      {"usage limit|" + at(0), " (yaklaşık 1 dakika sonra yenileniyor)"},
      {"usage limit|" + at(3599), " (yaklaşık 59 dakika sonra yenileniyor)"},
      {"usage limit|" + at(3600), " (yaklaşık 1 saat sonra yenileniyor)"},
      {"usage limit|" + at(7200), " (yaklaşık 2 saat sonra yenileniyor)"},
      {"usage limit|" + at(5400), " (yaklaşık 1 saat 30 dakika sonra yenileniyor)"},
      {"usage limit|" + at(-1), ""},
      {"usage limit|  " + at(120) + "s|later", " (yaklaşık 2 dakika sonra yenileniyor)"},
      {"usage limit| |" + at(120), ""},
      {"usage limit|abc", ""},
      {"usage limit|99999999999999999999", ""},
      {"usage limit|18446744073709551615", " (yaklaşık 5124095575530431 saat sonra yenileniyor)"},
      {"usage limit " + at(90), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto problem = classify_provider_error(c.text);
    // A missing or unreadable time drops only the hint; the text is still recognised as a quota
    // problem.
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message, quota_head + c.hint + quota_tail + note(c.text));
  }
}

TEST(FindStatusCode, Boundaries) {
  struct Case {
    std::string_view text;
    bool holds;
  };
  // The digits count only when they stand free. Blanks, brackets, colons, commas and the text's
  // ends allow a match; letters, further digits, "_", "." and "/" prevent it. Neighbours outside
  // ASCII must be judged as characters, not as bytes: "«429»" matches, but "ş429" and "429ş" do
  // not. A failed hit does not end the search, as "14290 and 429" shows.
  const Case cases[] = {
      {"429", true},
      {"status (429)", true},
      {"429: too many", true},
      {"hata [429]", true},
      {R"({"code":429,"status":"x"})", true},
      {"«429»", true},
      {"14290 and 429", true},
      {"4290", false},
      {"1429", false},
      {"42429", false},
      {"", false},
      {"42", false},
      // Words, paths, file names, versions and times that carry the digits.
      {"x429y", false},
      {"av429", false},
      {"/home/av429/.local/share/agent-workspace", false},
      {"/srv/429/notes", false},
      {"run_429", false},
      {"report-2026-01-02t11-03-06-429z.json", false},
      {"v1.429", false},
      {"429.5", false},
      {"dosya429ş", false},
      {"ş429", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_status_code(c.text, "429"), c.holds);
  }
}

// A service that refused a request reads "… hizmet hatayla yanıt verdi (HTTP
// 429)"; the classification finds the status in that form, whatever step
// the sentence starts with.
TEST(FindStatusCode, TheTransportsStatusFormIsFound) {
  struct Case {
    int status;
    std::optional<ProblemKind> kind;
  };
  const Case cases[] = {{429, ProblemKind::quota}, {402, ProblemKind::quota}, {401, ProblemKind::auth},
                        {503, ProblemKind::busy},  {529, ProblemKind::busy},  {404, std::nullopt}};
  for (const Case& c : cases) {
    http::Failure refused;
    refused.kind = http::Failure::Kind::status;
    refused.status = c.status;
    // The sentence comes from the real transport function, so a change to its wording that hides
    // the status from the classifier fails here.
    const std::string text = "Kurallar eşitlenemedi: " + http::transport_error_text(refused);
    SCOPED_TRACE(text);
    // Holds for 404 as well: the number is found, but classification attaches no problem to it.
    EXPECT_TRUE(find_status_code(text, std::to_string(c.status)));
    const auto problem = classify_provider_error(text);
    // Comparing presence first makes it certain that c.kind has a value wherever it is
    // dereferenced below.
    ASSERT_EQ(problem.has_value(), c.kind.has_value());
    if (problem) {
      EXPECT_EQ(problem->kind, *c.kind);
    }
  }
}

// Claude Code's start-up warning quotes the agent's working folder; a user
// whose home folder carries a status number is not told of a quota.
TEST(ProviderProblemsInPaths, AFolderNameIsNotAStatus) {
  for (std::string_view code : {"401", "402", "429", "503", "529"}) {
    // The code appears twice, after letters in the folder name and between "_" and "." in the file
    // name, and neither place may count.
    const std::string line = fmt::format(
        "Warning: could not write /home/av{}/.local/share/vadri-zelvo/agent-workspace/.claude/x_{}.json", code, code);
    SCOPED_TRACE(line);
    EXPECT_FALSE(classify_provider_error(line));
  }
  // The counterpart: none of the known phrases occur in this text, so the free-standing 429 alone
  // decides.
  EXPECT_TRUE(classify_provider_error("API Error: Request rejected (429) · rate"));
}

TEST_F(ProviderProblems, HttpErrorText) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string want;
  };
  // The text is error.message when that is a string, otherwise the whole body, as with a numeric
  // message, a string "error" or an array. It is classified with the status added in brackets, so
  // an empty 429 body becomes "[429]" and still counts as quota, while a 500 saying "Overloaded"
  // is recognised by its words. If nothing matches, the text is shown after the status without
  // brackets, and a blank body leaves only the HTTP status.
  const std::vector<Case> cases = {
      {429, "{}", quota_head + quota_tail + note("{} [429]")},
      {429, "", quota_head + quota_tail + note("[429]")},
      {500, R"({"error":{"type":"overloaded_error","message":"Overloaded"}})", busy_text + note("Overloaded [500]")},
      {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       auth_text + note("invalid x-api-key [401]")},
      {404, "<html>Not Found</html>", "Model sağlayıcısı 404 döndü: <html>Not Found</html>"},
      {400, R"({"error":{"message":"model `x` does not exist","code":null}})",
       "Model sağlayıcısı 400 döndü: model `x` does not exist"},
      {400, R"({"error":{"message":5}})", R"(Model sağlayıcısı 400 döndü: {"error":{"message":5}})"},
      {400, R"({"error":"bad request"})", R"(Model sağlayıcısı 400 döndü: {"error":"bad request"})"},
      {400, R"([{"error":{"message":"Resource exhausted"}}])",
       quota_head + quota_tail + note(R"([{"error":{"message":"Resource exhausted"}}] [400])")},
      {418, "", "Model sağlayıcısı hatayla yanıt verdi (HTTP 418)."},
      {404, " \n", "Model sağlayıcısı hatayla yanıt verdi (HTTP 404)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(provider_http_error(c.status, c.body), c.want);
  }
}

}  // namespace
}  // namespace zelvo::chat
