// PDFs made by LibreOffice (and encrypted by qpdf) at build time, read by the
// helper and checked page by page against pdftotext in the same layout mode.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/text.h"
#include "documents/pdf.h"
#include "documents/text.h"
#include "fakes/test_env.h"
#include "support.h"

namespace zelvo::documents {
namespace {

namespace fs = std::filesystem;
using testing::run_output;
using testing::slurp;
using testing::put;
using testing::squash;

class Pdf : public testing::DocumentsTest {
 protected:
  // A fake helper: a shell script in the test's folder.
  std::filesystem::path fake_helper(std::string_view body) {
    const auto path = root() / fmt::format("fake-helper-{}", ++fakes_);
    put(path, fmt::format("#!/bin/sh\n{}\n", body));
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The real helper must still read after a fake one failed.
  void expect_real_reader_lives() {
    set_pdf_reader_config(PdfReaderConfig{ZELVO_PDF_HELPER});
    ZELVO_FIXTURE_OR_SKIP(pdf, "turkish.pdf");
    auto r = read_document_text(pdf);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->starts_with("Birinci sayfa")) << *r;
  }
  int fakes_ = 0;
};

// pdftotext without -layout or -raw is poppler's reading-order mode, the one the helper uses.
void expect_pages_match_pdftotext(const std::filesystem::path& pdf) {
  auto pages = read_pdf_pages(slurp(pdf), PdfReaderConfig{ZELVO_PDF_HELPER});
  ASSERT_TRUE(pages) << pages.error().description;
  const std::string info = run_output({"pdfinfo", pdf.string()});
  const auto at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(pages->size(), std::stoul(info.substr(at + 6)));
  for (std::size_t i = 0; i < pages->size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string reference = run_output({"pdftotext", "-enc", "UTF-8", "-f", n, "-l", n, pdf.string(), "-"});
    EXPECT_EQ(squash((*pages)[i]), squash(reference)) << "page " << n;
  }
}

TEST_F(Pdf, TurkishPagesAgreeWithPdftotext) {
  ZELVO_FIXTURE_OR_SKIP(pdf, "turkish.pdf");
  expect_pages_match_pdftotext(pdf);
  const std::string text = *read_document_text(pdf);
  EXPECT_EQ(text.find("--- [Sayfa"), std::string::npos);  // every page holds text: no markers
  EXPECT_TRUE(text.starts_with("Birinci sayfa: Davacı vekili Çağrı Şükrü Öğüt, İstanbul")) << text;
  EXPECT_NE(text.find("\nİkinci sayfa: Ilık ığdır ağaç şüphesiz öğrenci çiçek; büyük harfler ĞÜŞİÖÇ"),
            std::string::npos);
}

// Forty pages are read on several threads: whatever their number, the pages
// come in order, as pdftotext reads them, and the scan among them is marked.
TEST_F(Pdf, PagesReadOnSeveralThreadsComeInOrder) {
  ZELVO_FIXTURE_OR_SKIP(pdf, "forty_pages.pdf");
  expect_pages_match_pdftotext(pdf);
  const std::string bytes = slurp(pdf);
  auto answer = [&](std::vector<std::string> args) {
    ProcessOptions options;
    options.argv = {ZELVO_PDF_HELPER};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto r = run_and_capture(options, {}, std::chrono::seconds(60), bytes);
    EXPECT_TRUE(r && r->status.success()) << fmt::format("{}", fmt::join(args, " "));
    return r ? r->out : std::string();
  };
  const std::string one = answer({"--threads", "1"});
  ASSERT_TRUE(one.starts_with("ZPDF1 OK 40\n")) << one.substr(0, 40);
  EXPECT_EQ(answer({"--threads", "3"}), one);
  EXPECT_EQ(answer({"--threads", "8"}), one);
  EXPECT_EQ(answer({}), one);
  const std::string text = *read_document_text(pdf);
  EXPECT_TRUE(text.starts_with("--- [Sayfa 1/40] ---\nSayfa 1: Birinci sayfa")) << text.substr(0, 80);
  EXPECT_NE(text.find("\n\n--- [Sayfa 24/40] ---\nSayfa 24: Üçüncü sayfa"), std::string::npos);
  EXPECT_NE(text.find("\n\n--- [Sayfa 25/40 — yalnızca görüntü; metni henüz okunmadı] ---\n\n--- [Sayfa 26/40] ---"),
            std::string::npos);
  const auto last = text.rfind("\n\n--- [Sayfa 40/40] ---\nSayfa 40: Birinci sayfa: Davacı vekili");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(text.find("--- [Sayfa", last + 3), std::string::npos);  // the last block
  EXPECT_TRUE(text.ends_with("dilekçe sundu.")) << text.substr(last);
}

// Once the pages read hold all the text that is kept, the helper is ended: the
// fake one here sends two of its five pages and then waits for ever, so only a
// reader that stops there answers. The form follows the pages read.
TEST_F(Pdf, ReadingStopsOnceTheKeptTextIsWhole) {
  const auto page = root() / "page.txt";
  std::string long_page;
  while (long_page.size() < kMaxTextChars + 100'000) long_page += "Davaci vekili dilekce verdi.\n";
  put(page, long_page);
  struct Case {
    const char* first_page;
    const char* starts;
  };
  const Case cases[] = {
      {"birkac", "--- [Sayfa 1/5 — yalnızca görüntü; metni henüz okunmadı] ---\n\n--- [Sayfa 2/5] ---\nDavaci vekili"},
      {"Birinci sayfanin metni yirmi harften uzun", "Birinci sayfanin metni yirmi harften uzun\nDavaci vekili"},
  };
  for (const auto& c : cases) {
    set_pdf_reader_config(PdfReaderConfig{
        fake_helper(fmt::format("cat >/dev/null\nprintf 'ZPDF1 OK 5\\nP {}\\n{}P %d\\n' $(wc -c < '{}')\n"
                                "cat '{}'\nexec sleep 600",
                                std::string_view(c.first_page).size(), c.first_page, page.string(), page.string())),
        std::chrono::minutes(10)});
    put(root() / "uzun.pdf", "%PDF-1.4\n");
    auto r = read_document_text(root() / "uzun.pdf");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->starts_with(c.starts)) << r->substr(0, 120);
    EXPECT_EQ(char_count(*r), kMaxTextChars);
  }
  expect_real_reader_lives();
}

TEST_F(Pdf, EncryptedWithAnEmptyUserPassword) {
  ZELVO_FIXTURE_OR_SKIP(enc, "encrypted.pdf");
  ASSERT_NE(run_output({"qpdf", "--show-encryption", enc.string()}).find("User password = "), std::string::npos);
  expect_pages_match_pdftotext(enc);
  ZELVO_FIXTURE_OR_SKIP(plain, "turkish.pdf");
  EXPECT_EQ(*read_document_text(enc), *read_document_text(plain));
}

TEST_F(Pdf, ImageOnlyLastPageIsMarked) {
  ZELVO_FIXTURE_OR_SKIP(pdf, "scan_last.pdf");
  expect_pages_match_pdftotext(pdf);
  const std::string text = *read_document_text(pdf);
  EXPECT_TRUE(text.starts_with("--- [Sayfa 1/4] ---\nBirinci sayfa:")) << text;
  EXPECT_NE(text.find("\n\n--- [Sayfa 2/4] ---\nİkinci sayfa:"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\n--- [Sayfa 3/4] ---\nÜçüncü sayfa:"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n\n--- [Sayfa 4/4 — yalnızca görüntü; metni henüz okunmadı] ---")) << text;
}

TEST_F(Pdf, GarbageAfterTheHeader) {
  std::string bytes = "%PDF-1.7\n";
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7919) % 251);
  put(root() / "bozuk.pdf", bytes);
  put(root() / "bozuk", bytes);  // recognised by "%PDF"
  for (const char* name : {"bozuk.pdf", "bozuk"}) {
    auto r = read_document_text(root() / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "PDF okunamadı: belge açılamadı (bozuk ya da PDF değil)");
  }
}

TEST_F(Pdf, FakeHelpersThatFailAbnormally) {
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"aborts", "cat >/dev/null\nkill -ABRT $$"},
      {"garbage", "cat >/dev/null\nprintf 'ZPDF1 OK 2\\nP 99999\\nkısa'"},
      {"not the protocol", "head -c 10 >/dev/null\necho merhaba"},
      {"trailing bytes", "cat >/dev/null\nprintf 'ZPDF1 OK 0\\nEND\\nfazla'"},
      {"fails after a good answer", "cat >/dev/null\nprintf 'ZPDF1 OK 0\\nEND\\n'\nexit 3"},
  };
  ZELVO_FIXTURE_OR_SKIP(pdf, "turkish.pdf");
  const std::string bytes = slurp(pdf);
  for (const auto& c : cases) {
    set_pdf_reader_config(PdfReaderConfig{fake_helper(c.script)});
    auto r = text_from_bytes("a.pdf", bytes, 0);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), msg::kPdfAbnormal) << c.what;
  }
  expect_real_reader_lives();
}

TEST_F(Pdf, FakeHelperThatHangsIsKilledWithItsGroup) {
  const auto pid_file = root() / "grandchild.pid";
  // The helper leaves a grandchild behind and hangs without reading its input. The limit leaves
  // the shell ample time to record the grandchild even on a loaded machine.
  const auto helper = fake_helper(fmt::format("sleep 600 &\necho $! > '{}'\nexec sleep 600", pid_file.string()));
  set_pdf_reader_config(PdfReaderConfig{helper, std::chrono::milliseconds(5000)});
  const std::string big(4 << 20, 'x');  // more than a pipe holds
  auto r = text_from_bytes("a.pdf", "%PDF-1.4\n" + big, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kPdfAbnormal);
  const std::string pid = squash(slurp(pid_file));
  ASSERT_FALSE(pid.empty());
  // The grandchild is gone or a zombie waiting for its new parent (a SIGKILL takes
  // effect at once, but a loaded machine may show the state a moment late).
  std::string stat;
  ::zelvo::testing::eventually([&] {
    stat = slurp(fmt::format("/proc/{}/stat", pid));
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }, std::chrono::seconds(5), std::chrono::milliseconds(10));
  if (!stat.empty()) {
    EXPECT_NE(stat.find(") Z "), std::string::npos) << stat;
  }
  expect_real_reader_lives();
}

TEST_F(Pdf, HelperErrorsAndAMissingHelper) {
  set_pdf_reader_config(PdfReaderConfig{fake_helper("cat >/dev/null\nprintf 'ZPDF1 ERR 5\\nbozuk'")});
  EXPECT_EQ(text_from_bytes("a.pdf", "%PDF", 0).error(), "PDF okunamadı: bozuk");
  set_pdf_reader_config(PdfReaderConfig{root() / "yok-boyle-bir-okuyucu"});
  auto r = text_from_bytes("a.pdf", "%PDF", 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("PDF okunamadı: PDF okuyucu başlatılamadı (")) << r.error();
  expect_real_reader_lives();
}

// Our children named zelvo-pdf-text, found through /proc.
std::vector<pid_t> helper_children() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(zelvo-pdf-text)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state != 'Z')
      out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

TEST_F(Pdf, RealHelperKilledMidRead) {
  ZELVO_FIXTURE_OR_SKIP(pdf, "turkish.pdf");
  // A large input keeps the helper busy reading its pipe long enough to be caught.
  const std::string bytes = slurp(pdf) + std::string(256 << 20, ' ');
  std::atomic<bool> done = false;
  std::atomic<int> killed = 0;
  std::thread killer([&] {
    while (!done && killed == 0) {
      for (const pid_t pid : helper_children()) {
        if (::kill(pid, SIGKILL) == 0) ++killed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto r = text_from_bytes("a.pdf", bytes, 0);
  done = true;
  killer.join();
  ASSERT_EQ(killed, 1) << "the helper was not caught while reading";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kPdfAbnormal);
  expect_real_reader_lives();
}

// The state letter of a process in /proc/<pid>/stat (0 when it is gone).
char process_state(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The helper dies with the application. Stopped, it cannot notice that its
// pipes closed; still, once the process that started it is killed, the kernel
// kills it.
TEST_F(Pdf, HelperDiesWithTheApplication) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes to us, its end is ours to see
  const fs::path pidfile = root() / "pid";
  ProcessOptions options;
  options.argv = {ZELVO_SPAWN_PARENT, pidfile.string(), ZELVO_PDF_HELPER};
  auto parent = Process::spawn(options);
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_TRUE(zelvo::testing::eventually([&] { return fs::exists(pidfile); })) << "the parent gave no pid";
  const pid_t helper = std::stoi(slurp(pidfile));
  ASSERT_EQ(::kill(helper, SIGSTOP), 0);
  ASSERT_TRUE(zelvo::testing::eventually([&] { return process_state(helper) == 'T'; }));

  ASSERT_EQ(::kill(parent->pid(), SIGKILL), 0);
  EXPECT_EQ(parent->run({}, {}).signal, SIGKILL);
  int status = 0;
  const bool ended = zelvo::testing::eventually([&] { return ::waitpid(helper, &status, WNOHANG) == helper; });
  if (!ended) ::kill(helper, SIGKILL);
  ASSERT_TRUE(ended) << "the helper outlived the application";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(PdfProtocol, ParsesPagesAndRefusesAnythingElse) {
  auto ok = parse_pdf_helper_output(std::string("ZPDF1 OK 2\nP 3\nabcP 0\nEND\n"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"abc", ""}));
  auto err = parse_pdf_helper_output("ZPDF1 ERR 4\nhata");
  ASSERT_FALSE(err);
  EXPECT_FALSE(err.error().abnormal);
  EXPECT_EQ(err.error().description, "hata");
  for (const char* bad : {"", "ZPDF1 OK 1\nEND\n", "ZPDF1 OK 1\nP 5\nabc", "ZPDF1 OK -1\nEND\n",
                          "ZPDF1 ERR 9\nkısa", "ZPDF1 OK 0\nEND\nx", "ZPDF1 OK 99999999999999999999\n",
                          "ZPDF1 OK 1\nQ 1\nx", "ZPDF2 OK 0\nEND\n"}) {
    auto r = parse_pdf_helper_output(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().abnormal) << bad;
  }
}

// The answer read as it comes, a byte at a time, says what it says read whole.
TEST(PdfProtocol, AnAnswerInPiecesReadsAsTheWholeOne) {
  for (const std::string& answer : {std::string("ZPDF1 OK 3\nP 3\nabcP 0\nP 12\nçok satır\nEND\n"),
                                   std::string("ZPDF1 ERR 5\nbozuk"), std::string("ZPDF1 OK 2\nP 1\nxEND\n"),
                                   std::string("ZPDF1 OK 0\nEND\nfazla"), std::string("ZPDF1 ERR 9\nkısa")}) {
    PdfAnswerReader reader;
    std::vector<std::string> pages;
    bool fine = true;
    for (const char c : answer) fine = reader.feed(std::string_view(&c, 1), [&](std::string&& p) { pages.push_back(p); }) && fine;
    const auto failure = fine ? reader.finish() : std::optional<PdfFailure>(PdfFailure{true, {}});
    const auto whole = parse_pdf_helper_output(answer);
    ASSERT_EQ(whole.has_value(), !failure) << answer;
    if (whole) {
      EXPECT_EQ(pages, *whole) << answer;
      EXPECT_EQ(reader.page_count(), whole->size()) << answer;
    } else {
      EXPECT_EQ(failure->abnormal, whole.error().abnormal) << answer;
      EXPECT_EQ(failure->description, whole.error().description) << answer;
    }
  }
}

}  // namespace
}  // namespace zelvo::documents
