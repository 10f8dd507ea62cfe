#include "petition/names.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "base/fs.h"
#include "base/text.h"

namespace zelvo::petition {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(SanitizePrefix, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> prefix;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"absent gives the default", std::nullopt, "Vadri-Zelvo-"},
      {"empty stays empty", std::string(), ""},
      {"spaces then dots become empty", std::string("   ..."), ""},
      {"white space goes before the dots", std::string(". x"), " x"},
      {"no-break space counts as white space", std::string("\u00a0\u3000..Büro"), "Büro"},
      {"forbidden characters dropped, trailing space kept", std::string("Büro/2026: "), "Büro2026 "},
      {"all forbidden characters", std::string("a\"*/:<>?\\|b-"), "ab-"},
      {"control characters dropped", std::string("A\0B\x1f" "C\x7f" "D\u0085E\u009fF", 13), "ABCDEF"},
      {"40 Turkish letters kept of 45", repeat("ğ", 45), repeat("ğ", 40)},
      {"dropped characters do not count", repeat("ş:", 45), repeat("ş", 40)},
      {"cut before the leading space goes", "  " + repeat("ı", 45), repeat("ı", 38)},
      {"exactly 40 kept whole", repeat("Ç", 40), repeat("Ç", 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.prefix ? sanitize_prefix(std::string_view(*c.prefix)) : sanitize_prefix(std::nullopt);
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

TEST(FileStem, Table) {
  struct Case {
    const char* name;
    std::string title;
    std::string date;
    std::string prefix;
    std::string expected;
  };
  const std::string def = sanitize_prefix(std::nullopt);
  const std::vector<Case> cases = {
      {"the usual name", "İhtarname", "20.12.2026", def, "Vadri-Zelvo-İhtarname - 20.12.2026"},
      {"empty prefix starts with the title", "İhtarname", "20.12.2026", "", "İhtarname - 20.12.2026"},
      {"only forbidden punctuation", "\"*/:<>?\\|", "1", "", "Dilekçe - 1"},
      {"only white space", " \t\n\u00a0 ", "", "", "Dilekçe"},
      {"trailing dots go", "Rapor...", "", "", "Rapor"},
      {"line breaks and tabs join with one space", "Dava\n\tdilekçesi  \r\n ek", "", "", "Dava dilekçesi ek"},
      {"forbidden characters inside words", "Dava: İhtar/Ek", "", "", "Dava İhtarEk"},
      {"NUL and other controls never reach the name", std::string("Ad\0ı\x1b\x7fx", 8), "", "", "Adıx"},
      {"a control that is white space separates", "a\u0085b\u000bc", "", "", "a b c"},
      {"hyphenated date keeps its digits", "T", "2026-12-20", "", "T - 20261220"},
      {"date of letters gives no date part", "T", "bugün", "", "T"},
      {"55 Turkish letters cut to 50", repeat("ş", 55), "1.1", "P-", "P-" + repeat("ş", 50) + " - 1.1"},
      {"exactly 50 kept whole", repeat("Ğ", 50), "", "", repeat("Ğ", 50)},
      {"cut at 50, then the trailing space goes", repeat("ü", 49) + " xyz", "", "", repeat("ü", 49)},
      {"cut at 50, then the trailing dots go", repeat("ö", 48) + "..abc", "", "", repeat("ö", 48)},
      {"collapsing happens before the cut", repeat("i ", 10) + "    " + repeat("ç", 40), "", "",
       repeat("i ", 10) + repeat("ç", 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_stem(c.title, c.date, c.prefix), c.expected);
  }
}

class UniquePath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zelvo-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string content(const fs::path& p) {
    auto r = read_file(p);
    return r ? *r : std::string("<unreadable>");
  }
  fs::path dir_;
};

TEST_F(UniquePath, CountsUpAndReservesEachName) {
  const std::string stem = "Vadri-Zelvo-İhtarname - 20.12.2026";
  auto first = unique_path(dir_, stem, "udf");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, dir_ / (stem + ".udf"));
  EXPECT_TRUE(fs::is_regular_file(*first));  // reserved, so the next caller moves on

  auto second = unique_path(dir_, stem, "udf");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->filename().string(), stem + " (2).udf");
  auto third = unique_path(dir_, stem, "udf");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->filename().string(), stem + " (3).udf");

  // Another extension has its own count.
  auto pdf = unique_path(dir_, stem, "pdf");
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(pdf->filename().string(), stem + ".pdf");

  // A folder in the way counts as taken too.
  fs::create_directory(dir_ / "Klasör.docx");
  auto past_dir = unique_path(dir_, "Klasör", "docx");
  ASSERT_TRUE(past_dir.has_value());
  EXPECT_EQ(past_dir->filename().string(), "Klasör (2).docx");
}

TEST_F(UniquePath, DanglingSymlinkIsTakenAndNothingIsWrittenThroughIt) {
  const fs::path target = dir_ / "elsewhere" / "hedef.udf";
  fs::create_directory(dir_ / "elsewhere");
  fs::create_symlink(target, dir_ / "Dilekçe.udf");
  auto got = write_unique_file(dir_, "Dilekçe", "udf", "içerik");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->filename().string(), "Dilekçe (2).udf");
  EXPECT_EQ(content(*got), "içerik");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(dir_ / "Dilekçe.udf"));
}

TEST_F(UniquePath, ThreadsNeverShareAName) {
  constexpr int kThreads = 16;
  std::vector<fs::path> got(kThreads);
  std::vector<std::string> errors(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto r = write_unique_file(dir_, "Aynı", "pdf", "yazan " + std::to_string(i));
        if (r) {
          got[i] = *r;
        } else {
          errors[i] = r.error();
        }
      });
    }
  }
  std::set<std::string> names;
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(errors[i], "");
    names.insert(got[i].filename().string());
    EXPECT_EQ(content(got[i]), "yazan " + std::to_string(i));  // nobody overwrote anybody
  }
  std::set<std::string> expected = {"Aynı.pdf"};
  for (int n = 2; n <= kThreads; ++n) expected.insert("Aynı (" + std::to_string(n) + ").pdf");
  EXPECT_EQ(names, expected);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, static_cast<std::size_t>(kThreads));  // no temp files left behind
}

TEST_F(UniquePath, OtherErrorsEndTheSearch) {
  auto missing = unique_path(dir_ / "yok", "Dilekçe", "udf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), errno_text(ENOENT));

  std::ofstream(dir_ / "dosya") << "x";
  auto not_dir = unique_path(dir_ / "dosya", "Dilekçe", "udf");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error(), errno_text(ENOTDIR));

  auto too_long = unique_path(dir_, std::string(300, 'a'), "udf");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), errno_text(ENAMETOOLONG));
}

TEST_F(UniquePath, FailedWriteRemovesTheReservation) {
  // The empty reservation can be made, but no file may grow past one byte.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto got = write_unique_file(dir_, "dilekce", "udf", "içerik");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), errno_text(EFBIG));
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace zelvo::petition
