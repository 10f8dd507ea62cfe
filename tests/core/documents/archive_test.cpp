// Archives made by python3 zipfile at build time (make_fixtures.py).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "documents/text.h"
#include "support.h"

namespace zelvo::documents {
namespace {

using testing::slurp;

class Archives : public testing::DocumentsTest {};

TEST_F(Archives, UdfWithAndWithoutCdata) {
  ZELVO_FIXTURE_OR_SKIP(cdata, "cdata.udf");
  // The text between the CDATA markers, markup included.
  EXPECT_EQ(*udf_text(slurp(cdata)), "Sayın Hâkimliğe\nDavacı <b>Ayşe Işık</b> adına dilekçedir.");
  EXPECT_EQ(*read_document_text(cdata), "Sayın Hâkimliğe\nDavacı <b>Ayşe Işık</b> adına dilekçedir.");
  ZELVO_FIXTURE_OR_SKIP(plain, "plain.udf");
  EXPECT_EQ(*read_document_text(plain), "Birinci İkinci satır");
  ZELVO_FIXTURE_OR_SKIP(empty, "empty_cdata.udf");
  EXPECT_EQ(*udf_text(slurp(empty)), "   Etiketli  ");  // an empty CDATA: the tags go
  // A UDF needs its content.xml; an entry that is not UTF-8 says so.
  ZELVO_FIXTURE_OR_SKIP(hundred, "hundred.zip");
  auto none = udf_text(slurp(hundred));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "UDF içeriği bulunamadı: content.xml bulunamadı: arşivde böyle bir girdi yok");
  ZELVO_FIXTURE_OR_SKIP(latin, "latin1.zip");
  EXPECT_EQ(udf_text(slurp(latin)).error(), "UDF içeriği bulunamadı: içerik geçerli UTF-8 değil");
}

TEST_F(Archives, RecognisedByTheirPackageEntries) {
  ZELVO_FIXTURE_OR_SKIP(udf_zip, "udf_as.zip");
  EXPECT_EQ(*read_document_text(udf_zip), "Sayın Hâkimliğe\nDavacı <b>Ayşe Işık</b> adına dilekçedir.");
  ZELVO_FIXTURE_OR_SKIP(docx_zip, "docx_as.zip");
  EXPECT_EQ(*read_document_text(docx_zip), "Kök belge");
  ZELVO_FIXTURE_OR_SKIP(docx, "word.docx");
  EXPECT_EQ(*read_document_text(docx), "Birinci paragraf\nİkinci paragraf");
}

TEST_F(Archives, SectionsOfEntriesAndDocxInside) {
  ZELVO_FIXTURE_OR_SKIP(zip, "docx_inside.zip");
  EXPECT_EQ(*read_document_text(zip),
            "## dilekce.docx\n\nEkteki dilekçe birinci\nEkteki dilekçe ikinci\n\n## not.txt\n\nDüz not metni");
}

// A packet whose letter is a scanned PDF says so for that entry, beside the
// metadata and digests that are read as text.
TEST_F(Archives, AScannedLetterInAPacketSaysItIsAScan) {
  ZELVO_FIXTURE_OR_SKIP(eyp, "scanned_letter.eyp");
  EXPECT_EQ(*read_document_text(eyp),
            "## UstVeri/UstVeri.xml\n\nAra karar 2025/136\n\n"
            "## UstYazi/ustyazi.pdf\n\n" + std::string(msg::kPdfNoText) + "\n\n"
            "## NihaiOzet/NihaiOzet.xml\n\nc2hhMjU2");
}

TEST_F(Archives, OnlyTheFirstSixtyEntries) {
  ZELVO_FIXTURE_OR_SKIP(zip, "hundred.zip");
  const std::string text = *archive_text(slurp(zip), 0);
  for (int i = 0; i < 100; ++i) {
    const bool present = text.find(fmt::format("## e{:03d}.txt\n\ngirdi {:03d} metni", i, i)) != std::string::npos;
    EXPECT_EQ(present, i < 60) << i;
  }
}

TEST_F(Archives, SkipRules) {
  ZELVO_FIXTURE_OR_SKIP(zip, "skips.zip");
  const std::string text = *archive_text(slurp(zip), 0);
  std::vector<std::string> headings;
  for (std::size_t pos = 0; (pos = text.find("## ", pos)) != std::string::npos; pos += 3) {
    if (pos == 0 || text[pos - 1] == '\n') headings.push_back(text.substr(pos + 3, text.find('\n', pos) - pos - 3));
  }
  // Exactly 52,428,800 bytes is read; one byte more, folders, package parts,
  // signatures, images and blank entries add nothing.
  EXPECT_EQ(headings, (std::vector<std::string>{"tam.txt", "okunur.txt"}));
  EXPECT_TRUE(text.ends_with("## okunur.txt\n\nOkunur metin"));
  EXPECT_EQ(text.size(), std::string("## tam.txt\n\n").size() + kMaxEntryBytes + std::string("\n\n## okunur.txt\n\nOkunur metin").size());
  ZELVO_FIXTURE_OR_SKIP(nothing, "nothing.zip");
  EXPECT_EQ(archive_text(slurp(nothing), 0).error(), msg::kArchiveEmpty);
}

TEST_F(Archives, NestedThreeDeepIsLeftOut) {
  ZELVO_FIXTURE_OR_SKIP(zip, "nested.zip");
  EXPECT_EQ(*read_document_text(zip),
            "## a.txt\n\nbirinci düzey\n\n## d1.zip\n\n## b.txt\n\nikinci düzey\n\n## d2.zip\n\n## c.txt\n\nüçüncü düzey");
  EXPECT_EQ(archive_text(slurp(zip), 3).error(), msg::kArchiveTooDeep);
}

TEST_F(Archives, BrokenArchives) {
  auto r = text_from_bytes("bozuk.zip", "PK\x03\x04 bu bir arşiv değil", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Arşiv açılamadı: ZIP arşivi değil");
  // libzip opens zero bytes as an archive without entries.
  EXPECT_EQ(read_archive_entry("", "content.xml").error(), "content.xml bulunamadı: arşivde böyle bir girdi yok");
  auto docx = text_from_bytes("bozuk.docx", "düz metin", 0);
  EXPECT_EQ(docx.error(), "Arşiv açılamadı: ZIP arşivi değil");
}

// The headers of "yalan.txt" were patched to state 10 and 100,000 bytes for its
// 1,400. libzip reports nothing: it inflates the deflate stream to its real end
// and the CRC matches, so only the stated size lies. That is why the limits are
// applied to the real output as well.
TEST_F(Archives, HeadersThatLieAboutTheSize) {
  std::string real;
  for (int i = 0; i < 100; ++i) real += "gerçek içerik ";
  for (const char* name : {"lie_small.zip", "lie_large.zip"}) {
    ZELVO_FIXTURE_OR_SKIP(zip, name);
    const std::string bytes = slurp(zip);
    EXPECT_EQ(*read_archive_entry(bytes, "yalan.txt"), real) << name;
    EXPECT_EQ(*archive_text(bytes, 0), "## yalan.txt\n\n" + std::string(testing::squash(real)) + "\n\n## dogru.txt\n\ndoğru girdi")
        << name;
  }
}

TEST_F(Archives, InflationBombsAreStopped) {
  // 60 MB that say they are 1,000 bytes: skipped like an oversized entry.
  ZELVO_FIXTURE_OR_SKIP(bomb, "bomb.zip");
  EXPECT_EQ(*read_document_text(bomb), "## dogru.txt\n\ndoğru girdi");
  ZELVO_FIXTURE_OR_SKIP(docx, "bomb.docx");
  EXPECT_EQ(read_document_text(docx).error(), msg::kEntryTooLarge);
  ZELVO_FIXTURE_OR_SKIP(udf, "bomb.udf");
  EXPECT_EQ(read_document_text(udf).error(), fmt::format("UDF içeriği bulunamadı: {}", msg::kEntryTooLarge));
  // Six nested archives of 45 MB each pass the document's 256 MiB: the entry after them adds nothing.
  ZELVO_FIXTURE_OR_SKIP(budget, "budget.zip");
  EXPECT_EQ(*read_document_text(budget), "## a.txt\n\nilk girdi");
}

}  // namespace
}  // namespace zelvo::documents
