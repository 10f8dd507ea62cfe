// Bounded reads of single ZIP entries, and archives whose sizes lie.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/fs.h"
#include "base/zip_read.h"
#include "base/zip_write.h"

namespace zelvo {
namespace {

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The archive with the stated (uncompressed) size of its only entry changed in
// both the local and the central header.
std::string with_stated_size(std::string archive, std::uint32_t size) {
  put_u32(archive, 22, size);
  const std::size_t central = archive.find(std::string("PK\x01\x02", 4));
  put_u32(archive, central + 24, size);
  return archive;
}

TEST(ZipRead, LimitOnStatedAndRealSize) {
  const std::string data(1000, 'a');
  const std::string archive = *write_zip({{"a.txt", data}});
  EXPECT_EQ(read_zip_entry(archive, "a.txt", 1000), data);

  auto over = read_zip_entry(archive, "a.txt", 999);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().step, ZipReadError::Step::read);
  EXPECT_EQ(over.error().text, "a.txt açıldığında 999 baytı aşıyor");

  // An entry that claims 10 bytes but inflates to much more is stopped by what
  // really comes out, not by what it claims.
  const std::string big(200'000, 'b');
  const std::string liar = with_stated_size(*write_zip({{"b.txt", big}}), 10);
  auto r = read_zip_entry(liar, "b.txt", 100'000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().step, ZipReadError::Step::read);
  EXPECT_EQ(r.error().text, "b.txt açıldığında 100000 baytı aşıyor");
  EXPECT_EQ(read_zip_entry(liar, "b.txt", 1 << 20), big);  // within the limit the real content comes
  // A stated size above the limit is refused before anything is inflated.
  auto claimed = read_zip_entry(with_stated_size(archive, 4'000'000'000u), "a.txt");
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error().text, "a.txt açıldığında 52428800 baytı aşıyor");
}

TEST(ZipRead, StepsOfFailure) {
  const std::string archive = *write_zip({{"ş/ğ.xml", "<a/>"}, {"bad.txt", "\xff\xfe"}});
  auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->names(), (std::vector<std::string>{"ş/ğ.xml", "bad.txt"}));
  EXPECT_EQ(reader->read_text("ş/ğ.xml"), "<a/>");

  auto missing = reader->read("yok.xml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, ZipReadError::Step::entry);
  EXPECT_EQ(missing.error().text, "arşivde böyle bir girdi yok");

  auto latin = reader->read_text("bad.txt");
  ASSERT_FALSE(latin.has_value());
  EXPECT_EQ(latin.error().step, ZipReadError::Step::text);
  EXPECT_EQ(latin.error().text, "bad.txt geçerli bir UTF-8 metni değil.");

  auto not_zip = ZipReader::open("düz metin");
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error().step, ZipReadError::Step::open);
  EXPECT_EQ(not_zip.error().text, "ZIP arşivi değil");

  // A corrupted deflate stream fails while reading, not with a crash.
  std::string broken = *write_zip({{"c.txt", std::string(5000, 'c') + "xyz"}});
  broken[40] = static_cast<char>(broken[40] ^ 0x55);
  auto r = read_zip_entry(broken, "c.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().step, ZipReadError::Step::read);
}

TEST(ZipRead, FromDisk) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zelvo-zip-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(write_file_atomic(dir / "a.zip", *write_zip({{"x", "içerik"}})).has_value());
  EXPECT_EQ(read_zip_entry_file(dir / "a.zip", "x"), "içerik");
  auto small = read_zip_entry_file(dir / "a.zip", "x", 3);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().step, ZipReadError::Step::read);

  auto missing = read_zip_entry_file(dir / "yok.zip", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, ZipReadError::Step::open);
  EXPECT_EQ(missing.error().text, errno_text(ENOENT));
  std::filesystem::remove_all(dir);
}

TEST(ZipWrite, EmptyArchiveAndReplacingAMissingEntry) {
  const std::string empty = *write_zip({});
  auto reader = ZipReader::open(empty);
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(reader->names().empty());

  const std::string archive = *write_zip({{"a", "1"}});
  EXPECT_EQ(replace_zip_entry(archive, "b", "2"), archive);
  const auto replaced = replace_zip_entry(archive, "a", "yeni");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(read_zip_entry(*replaced, "a"), "yeni");
  EXPECT_EQ(*replaced, *write_zip({{"a", "yeni"}}));  // written anew with the same options
  EXPECT_FALSE(replace_zip_entry("düz", "a", "x").has_value());
}

}  // namespace
}  // namespace zelvo
