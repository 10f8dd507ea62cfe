// Spooled downloads in the document store: the spool itself, and filing from
// it by the rules of the in-memory store (extension, name, row, identical file).
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "documents/store.h"
#include "support.h"

namespace zelvo::documents {
namespace {

using testing::DocumentsTest;
using testing::slurp;
namespace fs = std::filesystem;

// Bytes that differ at every position of a chunk and across chunks.
std::string pattern(std::size_t n, unsigned seed = 7) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 2654435761u + seed + (i >> 20)) & 0xFF);
  if (n >= 4) out.replace(0, 4, "%PDF");
  return out;
}

DownloadSpool spool_of(std::string_view bytes, std::size_t piece = 100'003) {
  auto spool = DownloadSpool::create();
  EXPECT_TRUE(spool.has_value()) << spool.error();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto added = spool->append(bytes.substr(at, piece));
    EXPECT_TRUE(added.has_value()) << added.error();
  }
  return std::move(*spool);
}

class StreamStore : public DocumentsTest {
 protected:
  std::filesystem::path D() const { return root() / "D"; }
  std::optional<std::string> dir() const { return D().string(); }
  DocumentLabel label() const {
    return DocumentLabel{.case_name = "2024/9 Esas", .date = "01.02.2024", .kind = "Tebligat"};
  }
  std::filesystem::path case_dir() const { return D() / "AVUKAT" / "UETS" / "2024-9 Esas"; }
  std::filesystem::path table() const { return case_dir() / "VadriZelvo" / "Evraklar.md"; }
  Result<std::string> store(const DownloadSpool& spool, std::string type = "") {
    return store_downloaded_file(dir(), "UETS", label(), spool, type,
                                 [this](const std::filesystem::path& p) { queued.push_back(p); });
  }
  std::vector<std::filesystem::path> queued;
};

TEST(DownloadSpool, HoldsWhatWasAppendedAndLeavesNoName) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zelvo-spool-test";
  std::filesystem::create_directories(folder);
  {
    auto spool = DownloadSpool::create(folder);
    ASSERT_TRUE(spool.has_value()) << spool.error();
    ASSERT_TRUE(spool->append("abc"));
    ASSERT_TRUE(spool->append(""));
    ASSERT_TRUE(spool->append("defg"));
    EXPECT_EQ(spool->size(), 7u);
    char out[16];
    EXPECT_EQ(*spool->read_at(2, out), 5u);
    EXPECT_EQ(std::string_view(out, 5), "cdefg");
    EXPECT_EQ(*spool->read_at(7, out), 0u);
    EXPECT_EQ(slurp(spool->proc_path()), "abcdefg");
    EXPECT_TRUE(::zelvo::testing::names_in(folder).empty());
  }
  EXPECT_TRUE(::zelvo::testing::names_in(folder).empty());
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(DownloadSpool::create(folder).has_value());
}

TEST_F(StreamStore, ASpoolSitsInTheStoresRoot) {
  // The unnamed file's link names the folder it was made in.
  auto made_in = [](const DownloadSpool& spool) {
    std::error_code ec;
    return fs::read_symlink(spool.proc_path(), ec).parent_path();
  };
  auto spool = store_spool(dir());
  ASSERT_TRUE(spool.has_value()) << spool.error();
  ASSERT_TRUE(spool->append("%PDF-1.4"));
  EXPECT_EQ(made_in(*spool), D());  // made when missing
  EXPECT_TRUE(::zelvo::testing::names_in(D()).empty());
  auto stored = store(*spool);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(slurp(*stored), "%PDF-1.4");

  // A root that cannot be made: the system's temporary folder.
  ::zelvo::testing::put(root() / "file", "x");
  auto elsewhere = store_spool((root() / "file" / "D").string());
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error();
  EXPECT_EQ(made_in(*elsewhere), fs::temp_directory_path());
}

TEST_F(StreamStore, ExtensionMatchesTheInMemoryRule) {
  ZELVO_FIXTURE_OR_SKIP(udf, "plain.udf");
  ZELVO_FIXTURE_OR_SKIP(docx, "word.docx");
  struct Case {
    std::optional<std::string> ext;
    std::string bytes;
    std::string type;
  } cases[] = {
      {"PDF", "xxxx", ""},
      {"sh", "%PDF-1", ""},
      {std::nullopt, std::string("II\x2A\x00rest", 8), "application/pdf"},
      {std::nullopt, std::string("MM\x00\x2A", 4), ""},
      {std::nullopt, slurp(udf), "application/pdf"},
      {std::nullopt, slurp(docx), ""},
      {std::nullopt, "PK\x03\x04 not an archive", "application/zip"},
      {std::nullopt, "PK\x03", "application/zip"},
      {std::nullopt, "ab", "application/pdf"},
      {std::nullopt, "", "application/octet-stream"},
      {std::nullopt, "abcd", "Application/PDF"},
  };
  for (const Case& c : cases) {
    DocumentLabel l = label();
    l.extension = c.ext;
    const DownloadSpool spool = spool_of(c.bytes, 3);
    EXPECT_EQ(download_extension(l, spool, c.type), download_extension(l, DownloadedFile{c.bytes, c.type}))
        << c.ext.value_or("-") << " " << c.type << " " << c.bytes.size();
  }
}

TEST_F(StreamStore, FilesIdenticalBytesOnceAndNumbersDifferentOnes) {
  const std::string bytes = pattern(3'500'000);
  const DownloadSpool spool = spool_of(bytes);
  const auto first = store(spool, "application/octet-stream");
  ASSERT_TRUE(first.has_value()) << first.error();
  const auto pdf = case_dir() / "01-02-2024 Tebligat.pdf";
  EXPECT_EQ(*first, pdf.string());
  EXPECT_EQ(slurp(pdf), bytes);
  const std::string row = "| 01.02.2024 | Tebligat |  | 01-02-2024 Tebligat.pdf | " + pdf.string() + " |\n";
  EXPECT_TRUE(slurp(table()).ends_with("|---|---|---|---|---|\n" + row));

  // The same bytes again, spooled or in memory, find the stored file.
  EXPECT_EQ(*store(spool_of(bytes, 1 << 20)), *first);
  EXPECT_EQ(*store_downloaded_document(dir(), "UETS", label(), DownloadedFile{bytes, ""}), *first);
  const std::string rows = slurp(table());
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 7);  // the opening's six lines and one row

  // Same size, one byte different at the very end: a new numbered file.
  std::string changed = bytes;
  changed.back() = static_cast<char>(changed.back() ^ 1);
  const auto second = store(spool_of(changed));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, (case_dir() / "01-02-2024 Tebligat (2).pdf").string());
  EXPECT_EQ(slurp(*second), changed);
  EXPECT_EQ(queued, (std::vector<std::filesystem::path>{pdf, pdf, *second}));
}

// A pipe or a folder where the document's name is, be it left by another
// program or put there on purpose, is never the same file: filing goes on to
// the next name at once and leaves it as it is. Nobody ever writes to the
// pipe, so a store that waited in opening it would never answer; should that
// happen, the test opens the pipe's other end itself to let the store go.
TEST_F(StreamStore, APipeOrFolderInTheDocumentsPlaceIsPassedOverWithoutWaiting) {
  const std::string bytes = "%PDF-1 özel";
  const fs::path taken = case_dir() / "01-02-2024 Tebligat.pdf";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> still;
  };
  const std::vector<Case> places = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); },
       [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }},
  };
  const std::vector<std::pair<const char*, std::function<Result<std::string>()>>> stores = {
      {"spooled", [&] { return store(spool_of(bytes)); }},
      {"in memory", [&] { return store_downloaded_document(dir(), "UETS", label(), DownloadedFile{bytes, ""}); }},
  };
  for (const auto& place : places) {
    for (const auto& [how, filing] : stores) {
      SCOPED_TRACE(std::string(place.what) + ", " + how);
      fs::remove_all(case_dir());
      fs::create_directories(case_dir());
      place.make(taken);
      auto filed = std::async(std::launch::async, filing);
      const bool answered =
          ::zelvo::testing::eventually([&] { return filed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
      if (!answered) {
        const int writer = ::open(taken.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
      const auto r = filed.get();
      EXPECT_TRUE(answered) << "the store waited on what lies at the document's name";
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, (case_dir() / "01-02-2024 Tebligat (2).pdf").string());
      EXPECT_EQ(slurp(*r), bytes);
      EXPECT_TRUE(place.still(taken));
    }
  }
}

TEST_F(StreamStore, AnEmptyBodyIsFiledToo) {
  const DownloadSpool empty = spool_of("");
  const auto r = store(empty);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (case_dir() / "01-02-2024 Tebligat.bin").string());
  EXPECT_EQ(slurp(*r), "");
  EXPECT_EQ(*store(empty), *r);
}

TEST_F(StreamStore, AFailedFolderNamesTheStepAndQueuesNothing) {
  ::zelvo::testing::put(D(), "bir dosya");
  const auto r = store(spool_of("%PDF-1"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Klasör oluşturulamadı: ")) << r.error();
  EXPECT_TRUE(queued.empty());
}

}  // namespace
}  // namespace zelvo::documents
