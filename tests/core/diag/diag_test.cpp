// The diagnostic log: entry layout, time stamps, cuts, rotation, concurrent
// writers, the tail reader and the fatal-error hook.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "diag/log.h"
#include "diag/panic.h"

namespace zelvo::diag {
namespace {

namespace fs = std::filesystem;

class FixedClock final : public Clock {
 public:
  explicit FixedClock(long long seconds) : seconds_(seconds) {}
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_));
  }
  std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::nanoseconds, std::stop_token) const override { return true; }

 private:
  long long seconds_;
};

// 2024-12-31 21:30:00 UTC: 00:30 on New Year's Day in Turkey.
constexpr long long new_year_eve = 1735680600;

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvo-diag-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ / "state/logs";
    log_dir_value().reset_for_testing();
    set_clock(std::make_shared<FixedClock>(new_year_eve));
  }
  void TearDown() override {
    set_clock(nullptr);
    log_dir_value().reset_for_testing();
    fs::remove_all(root_);
  }
  void turn_on() { ASSERT_TRUE(log_dir_value().set(dir_)); }
  std::string current() const { return read_file(dir_ / "zelvo.log").value_or(""); }
  static void write_bytes(const fs::path& p, std::size_t n, char c = 'x') { std::ofstream(p) << std::string(n, c); }

  fs::path root_;
  fs::path dir_;
};

TEST(LogTimeStamp, IsUtcPlusThreeWithItsSuffix) {
  struct Case {
    long long seconds;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01 03:00:00 +03"},
      {-5, "1970-01-01 03:00:00 +03"},                  // before 1970 counts as 1970
      {new_year_eve, "2025-01-01 00:30:00 +03"},        // year end crossed by the offset
      {1735678799, "2024-12-31 23:59:59 +03"},          // the last second of the year
      {1709154000, "2024-02-29 00:00:00 +03"},          // a leap day starts at 21:00 UTC
      {1709240399, "2024-02-29 23:59:59 +03"},
      {1688158800, "2023-07-01 00:00:00 +03"},          // midnight, no daylight saving in summer
      {253402289999, "9999-12-31 23:59:59 +03"},
      {253402290000, "10000-01-01 00:00:00 +03"},       // the year keeps growing past four digits
  };
  for (const auto& c : cases) EXPECT_EQ(log_time_stamp(c.seconds), c.stamp) << c.seconds;
}

TEST(PrepareMessage, TrimsAndCutsOnACharacterBoundary) {
  const std::string a4000(4000, 'a');
  const std::string sh = "\xC5\x9F";  // ş, two bytes
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  kelime\n", "kelime"},
      {" \t\r\n\u00A0\u3000 ", ""},                                    // Unicode white space only
      {"satır bir\nsatır iki", "satır bir\nsatır iki"},                // inner line breaks stay
      {a4000, a4000},                                                  // exactly 4000 bytes: whole
      {a4000 + "b", a4000 + "\u2026"},                                 // 4001 bytes: cut and marked
      {std::string(3999, 'a') + sh + "z", std::string(3999, 'a') + "\u2026"},  // ş straddles byte 4000
      {std::string(3998, 'a') + sh + "z", std::string(3998, 'a') + sh + "\u2026"},
      {"   " + a4000 + "   ", a4000},                                  // trimmed before measuring
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_message(c.in), c.out) << c.in.size();
}

TEST_F(Log, OffUntilTheFolderIsSet) {
  write_log_line("ui", "kayıt");
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_EQ(read_log_tail(), "");
}

TEST_F(Log, EntryLayoutAndPrivateFiles) {
  turn_on();
  write_log_line("ui", "  kelime\n");
  write_log_line("ui", " \n ");
  write_log_line("agent", "çok\nsatırlı");
  EXPECT_EQ(current(),
            "2025-01-01 00:30:00 +03 [ui] kelime\n"
            "2025-01-01 00:30:00 +03 [ui] \n"
            "2025-01-01 00:30:00 +03 [agent] çok\nsatırlı\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root_ / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "zelvo.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Log, RotatesOnlyPastOneMebibyte) {
  turn_on();
  fs::create_directories(dir_);
  const std::string entry = "2025-01-01 00:30:00 +03 [pdf] sonraki\n";

  write_bytes(dir_ / "zelvo.log", 1'048'576);
  write_log_line("pdf", "sonraki");
  EXPECT_FALSE(fs::exists(dir_ / "zelvo.log.1"));
  EXPECT_EQ(fs::file_size(dir_ / "zelvo.log"), 1'048'576 + entry.size());

  write_bytes(dir_ / "zelvo.log.1", 10, 'o');  // an older generation is replaced
  write_bytes(dir_ / "zelvo.log", 1'048'577);
  write_log_line("pdf", "sonraki");
  EXPECT_EQ(fs::file_size(dir_ / "zelvo.log.1"), 1'048'577u);
  EXPECT_EQ(current(), entry);
}

TEST_F(Log, FailedRotationDropsTheEntryAndKeepsTheLog) {
  turn_on();
  fs::create_directories(dir_ / "zelvo.log.1/blocker");  // a non-empty folder cannot be replaced by a file
  write_bytes(dir_ / "zelvo.log", 1'048'577);
  write_log_line("pdf", "kaybolur");
  EXPECT_EQ(fs::file_size(dir_ / "zelvo.log"), 1'048'577u);
  fs::remove_all(dir_ / "zelvo.log.1");
  write_log_line("pdf", "sonra");  // the next entry retries the rotation
  EXPECT_EQ(fs::file_size(dir_ / "zelvo.log.1"), 1'048'577u);
  EXPECT_EQ(current(), "2025-01-01 00:30:00 +03 [pdf] sonra\n");
}

std::string fmt_line(int t, int i, const std::string& body) {
  return "t" + std::to_string(t) + " i" + std::to_string(i) + " " + body;
}

TEST_F(Log, EightThreadsWriteWholeLinesThatNeverInterleave) {
  turn_on();
  constexpr int threads = 8, per_thread = 40;  // ~1 MB together: no rotation
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t] {
      // Long messages make a torn write likely if writes were not serialised.
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < per_thread; ++i) write_log_line("agent", fmt_line(t, i, body));
    });
  }
  for (auto& th : pool) th.join();
  std::istringstream in(current());
  std::string line;
  std::vector<int> seen(threads, 0);
  const std::string head = "2025-01-01 00:30:00 +03 [agent] t";
  while (std::getline(in, line)) {
    ASSERT_TRUE(line.starts_with(head)) << line.substr(0, 80);
    const int t = line[head.size()] - '0';
    ASSERT_TRUE(t >= 0 && t < threads) << line.substr(0, 80);
    const std::string expected = fmt_line(t, seen[t], std::string(3000, static_cast<char>('a' + t)));
    ASSERT_TRUE(line.substr(head.size() - 1) == expected) << "not a whole line of one writer in order: " << line.substr(0, 60);
    ++seen[t];
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(seen[t], per_thread);
}

TEST_F(Log, TailJoinsBothFilesAndStartsOnACharacterBoundary) {
  turn_on();
  fs::create_directories(dir_);
  write_bytes(dir_ / "zelvo.log.1", 150'000, 'r');
  write_bytes(dir_ / "zelvo.log", 100'000, 'c');
  std::string tail = read_log_tail();
  EXPECT_TRUE(tail == std::string(100'000, 'r') + std::string(100'000, 'c'));

  // A two-byte letter straddles the cut: the answer starts after it.
  std::string rotated = "rr\xC5\x9F" + std::string(99'999, 'r');  // the cut lands on the second byte of ş
  std::ofstream(dir_ / "zelvo.log.1") << rotated;
  tail = read_log_tail();
  EXPECT_EQ(tail.size(), 199'999u);
  EXPECT_TRUE(tail == std::string(99'999, 'r') + std::string(100'000, 'c'));
  EXPECT_EQ(tail_on_char_boundary("ab\xC5\x9F" "cd", 3), "cd");

  // A file that is not UTF-8 contributes nothing; a missing one neither.
  std::ofstream(dir_ / "zelvo.log.1") << "bozuk \xFF";
  fs::remove(dir_ / "zelvo.log");
  EXPECT_EQ(read_log_tail(), "");
}

// ---- The fatal-error hook -------------------------------------------------

[[noreturn]] void die_with_word() { fatal("kelime"); }
constexpr int die_line = __LINE__ - 1;

void previous_handler() {
  static const char marker[] = "previous handler ran\n";
  (void)::write(2, marker, sizeof marker - 1);
  std::abort();
}

void throw_uncaught() noexcept(false) { throw std::runtime_error("bozuk durum"); }

using PanicHook = Log;

TEST_F(PanicHook, FatalErrorIsLoggedWithItsLocationThenThePreviousHandlerRuns) {
  GTEST_FLAG_SET(death_test_style, "fast");
  turn_on();
  EXPECT_DEATH(
      {
        std::set_terminate(previous_handler);
        install_panic_hook();
        die_with_word();
      },
      "panicked at .*diag_test.cpp:[0-9]+:[0-9]+:\nkelime\n(.|\n)*previous handler ran");
  const std::string log = current();
  const std::regex entry("2025-01-01 00:30:00 \\+03 \\[panic\\] panicked at (.*):([0-9]+):([0-9]+):\nkelime\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, entry)) << log;
  EXPECT_EQ(fs::path(m[1].str()).filename(), "diag_test.cpp");
  EXPECT_EQ(std::stoi(m[2]), die_line);
  EXPECT_GT(std::stoi(m[3]), 0);
}

TEST_F(PanicHook, UncaughtExceptionIsLoggedWithItsText) {
  GTEST_FLAG_SET(death_test_style, "fast");
  turn_on();
  EXPECT_DEATH(
      {
        std::set_terminate(previous_handler);
        install_panic_hook();
        std::thread([] {
          try {
            throw_uncaught();
          } catch (...) {
            std::terminate();  // as an exception escaping a thread does
          }
        }).join();
      },
      "previous handler ran");
  EXPECT_EQ(current(), "2025-01-01 00:30:00 +03 [panic] panicked at <unknown>:0:0:\nbozuk durum\n");
}

TEST_F(PanicHook, WithTheLogOffTheFailureStillEndsAsBefore) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        std::set_terminate(previous_handler);
        install_panic_hook();
        die_with_word();
      },
      "previous handler ran");
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace
}  // namespace zelvo::diag
