// Reading a template part and rewriting a Word template's document part.
#include <gtest/gtest.h>

#include "base/zip_read.h"
#include "base/zip_write.h"
#include "core/petition/peers.h"
#include "template_edit/archive.h"

namespace zelvo::template_edit {
namespace {

TEST(OpenTemplatePart, TextAndEachFailure) {
  // The second entry is a single byte that can never occur in UTF-8, so it can be unpacked but not
  // accepted as text.
  const std::string archive = *write_zip({{"content.xml", "<a>ş</a>"}, {"bad.xml", "\xff"}});
  EXPECT_EQ(open_template_part(archive, "content.xml"), "<a>ş</a>");
  struct Case {
    std::string bytes, part, sentence;
  };
  // One case for each stage of opening: bytes that are no archive, an archive without the part,
  // and a part that is not UTF-8. The first two sentences carry the ZIP reader's reason after the
  // colon.
  for (const Case& c : std::vector<Case>{
           {"düz", "content.xml", "Şablon açılamadı: ZIP arşivi değil"},
           {archive, "word/document.xml", "Şablonda word/document.xml yok: arşivde böyle bir girdi yok"},
           {archive, "bad.xml", "bad.xml geçerli bir UTF-8 metni değil."},
       }) {
    auto r = open_template_part(c.bytes, c.part);
    ASSERT_FALSE(r.has_value()) << c.sentence;
    EXPECT_EQ(r.error(), c.sentence);
  }
}

TEST(RewriteTemplateArchive, OnlyTheDocumentPartIsWrittenAnew) {
  zelvo::testing::TempDir dir;
  const std::string tmpl = zelvo::testing::word_template(zelvo::testing::word_template_document(), dir.path());
  const std::string doc = zelvo::testing::word_template_document("<w:p><w:r><w:t>Yeni ğ</w:t></w:r></w:p>");
  auto out = rewrite_template_archive(tmpl, doc);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(read_zip_entry(*out, "word/document.xml"), doc);

  // Both archives go to disk because the checking helpers work on paths.
  const auto in_path = zelvo::testing::save(dir.path(), "in.docx", tmpl);
  const auto out_path = zelvo::testing::save(dir.path(), "out.docx", *out);
  EXPECT_TRUE(zelvo::testing::unzip_accepts(out_path, dir.path()));
  const Json before = zelvo::testing::zip_entries(in_path, dir.path());
  const Json after = zelvo::testing::zip_entries(out_path, dir.path());
  // Must stop the test on a mismatch, since the loop uses one index for both lists. Equal names at
  // each index also prove that the entry order is kept.
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(before[i]["name"], after[i]["name"]);
    if (after[i]["name"] == "word/document.xml") {
      // The new part gets fixed metadata: 1 January 1980, the earliest date ZIP can hold, method 8
      // (deflate), and mode 0100644, a regular file that its owner may write and others may read.
      EXPECT_EQ(after[i]["date_time"], Json::parse("[1980, 1, 1, 0, 0, 0]"));
      EXPECT_EQ(after[i]["compress_type"], 8);
      EXPECT_EQ(after[i]["mode"], 0100644);
      EXPECT_EQ(after[i]["extra"], "");
      continue;
    }
    // Other entries must match in their stored form too, so unpacking and compressing them again
    // with a different result would fail here.
    for (const char* key : {"raw", "crc", "compress_size", "compress_type", "date_time", "mode", "extra"}) {
      EXPECT_EQ(before[i][key], after[i][key]) << after[i]["name"] << " " << key;
    }
  }

  // The reason is the same as when opening a part, but the sentence before it differs.
  auto bad = rewrite_template_archive("düz", doc);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Şablon kullanılamadı: ZIP arşivi değil");
}

}  // namespace
}  // namespace zelvo::template_edit
