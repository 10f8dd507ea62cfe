// The document store: names, case folders, the table and summary files, the
// extension of a download, legacy layouts and stores running at once.
#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"
#include "documents/listing.h"
#include "documents/store.h"
#include "support.h"

namespace zelvo::documents {
namespace {

using testing::DocumentsTest;
using testing::slurp;
using testing::put;

// Counts pieces, not bytes: repeat("€", 130) is 130 characters but 390 bytes, which lets the tests
// tell a character limit from a byte limit.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "FB" is the fallback passed in, returned when nothing usable is left, as for "..." or "". Two
// length limits show in the cases: 200 "a" stop at 120 characters, while 130 "€" stop at 80, which
// is 240 bytes. 120 "ş" at two bytes each also come to 240 bytes, so two-byte text still gets the
// full 120 characters.
TEST(SanitizeFileName, CleansOneName) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/", "-"},
      {"...", "FB"},
      {" . . ", "FB"},
      {"", "FB"},
      {"  2023/145  Esas. ", "2023-145 Esas"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j"},
      // Control characters (tabs and line breaks included) become "-" before the white-space fold.
      {"a\tb\nc\x01" "d\x7f" "e\xc2\x85" "f", "a-b-c-d-e-f"},
      {"a \xc2\xa0\xe2\x80\x83 b", "a b"},  // no-break and em spaces are white space
      {".gizli", "gizli"},
      {"..", "FB"},
      {repeat("a", 200), repeat("a", 120)},
      {repeat("ş", 130), repeat("ş", 120)},
      // The cut counts characters and may leave a trailing space.
      {repeat("a", 119) + " b", repeat("a", 119) + " "},
      // Scripts of three-byte characters are cut further so that a name fits the file system.
      {repeat("€", 130), repeat("€", 80)},
      // Bidirectional controls are dropped: the name shows as what it is.
      {"belge\u202Efdp.exe", "belgefdp.exe"},
      {"\u202A\u202B\u202C\u202D\u202E", "FB"},
      {"a\u2066b\u2067c\u2068d\u2069e", "abcde"},
      {"\u2067 2023/1 \u2069", "2023-1"},
      // Their neighbours stay: marks of direction, and the separators next to them.
      {"a\u200Fb\u2029c\u206Ad", "a\u200Fb c\u206Ad"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.in, "FB"), c.out) << c.in;
}

// The owner is cleaned like a file name, so "/" gives the folder "-", while a blank or dots-only
// owner falls back to "AVUKAT". The source is matched exactly, case included: "UYAP" gives "AVUKAT
// PORTAL", but "uyap" lands in "DİĞER" with the unknown sources. A case name with nothing left
// after cleaning becomes "Dosya".
TEST(CaseFolderPath, OwnerGroupAndCase) {
  struct Case {
    std::optional<std::string> owner;
    std::string source;
    std::string case_name;
    std::string path;
  } cases[] = {
      {std::nullopt, "UYAP", "2023/145 Esas", "AVUKAT/AVUKAT PORTAL/2023-145 Esas"},
      {"   ", "UYAP", "x", "AVUKAT/AVUKAT PORTAL/x"},
      {"/", "UETS", "x", "-/UETS/x"},
      {"...", "UETS", "x", "AVUKAT/UETS/x"},
      {" AYŞE YILMAZ ", "Bilirkişi", "x", "AYŞE YILMAZ/BİLİRKİŞİ PORTAL/x"},
      {"A", "Arabulucu", "  ", "A/ARABULUCU PORTAL/Dosya"},
      {"A", "Vatandaş", "..", "A/VATANDAŞ PORTAL/Dosya"},
      {"A", "uyap", "x", "A/DİĞER/x"},
      {"A", "Başka", "x", "A/DİĞER/x"},
      {"A", "UYAP", "  2023/145  Esas. ", "A/AVUKAT PORTAL/2023-145 Esas"},
      {"A", "UYAP", repeat("k", 200), "A/AVUKAT PORTAL/" + repeat("k", 120)},
  };
  for (const Case& c : cases) {
    DocumentLabel label{.case_name = c.case_name, .date = "d", .kind = "k", .owner = c.owner};
    EXPECT_EQ(case_folder_path("/D", c.source, label), std::filesystem::path("/D") / c.path) << c.case_name;
  }
}

// Table rows are split on "|" and on line breaks, so a cell has "|" turned into "/" and a line
// break into a space, with the ends trimmed.
TEST(TableCell, NeverAddsAColumnOrALine) {
  EXPECT_EQ(table_cell("a|b\nc"), "a/b c");
  EXPECT_EQ(table_cell("  x\r\n"), "x");
  EXPECT_EQ(table_cell("|"), "/");
}

TEST(ParseDocumentLabel, RequiredFieldsAndTypes) {
  // An unknown key such as "other" is ignored, a null owner counts as absent, and a missing
  // description becomes the empty string.
  auto ok = parse_document_label(Json::parse(
      R"({"case":"C","date":"D","kind":"K","owner":null,"extension":"pdf","info":null,"other":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->case_name, "C");
  EXPECT_EQ(ok->description, "");
  EXPECT_EQ(ok->owner, std::nullopt);
  EXPECT_EQ(ok->extension, "pdf");

  // Unlike owner and info, description may be left out but not given as null. The message names
  // the JSON type found, with its value for numbers and booleans, and says "or null" just for
  // fields that accept it.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"date":"D","kind":"K"})", "missing field `case`"},
      {R"({"case":"C","kind":"K"})", "missing field `date`"},
      {R"({"case":"C","date":"D"})", "missing field `kind`"},
      {R"({"case":5,"date":"D","kind":"K"})", "invalid type: number 5, expected a string"},
      {R"({"case":"C","date":"D","kind":"K","description":null})", "invalid type: null, expected a string"},
      {R"({"case":"C","date":"D","kind":"K","owner":true})", "invalid type: boolean true, expected a string or null"},
      {R"({"case":"C","date":"D","kind":"K","info":[]})", "invalid type: sequence, expected a string or null"},
  };
  for (const Case& c : cases) {
    auto r = parse_document_label(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

// Fixture that files under the "UYAP" source in a folder D below the test's root. Its path helpers
// spell out the expected layout by hand instead of calling case_folder_path, so a change in the
// layout makes these tests fail.
class Store : public DocumentsTest {
 protected:
  std::filesystem::path D() const { return root() / "D"; }
  std::optional<std::string> dir() const { return D().string(); }
  // Owner, extension and info stay unset: the file then goes under "AVUKAT" and its extension is
  // worked out from the bytes or the content type.
  DocumentLabel label(std::string description = "") const {
    return DocumentLabel{.case_name = "2023/145 Esas", .date = "12.03.2024", .kind = "Dilekçe",
                         .description = std::move(description)};
  }
  std::filesystem::path case_dir() const { return D() / "AVUKAT" / "AVUKAT PORTAL" / "2023-145 Esas"; }
  std::filesystem::path table() const { return case_dir() / "VadriZelvo" / "Evraklar.md"; }
  // Files through the public entry point and records each path handed to the queue callback, so a
  // test can check both the result and what was queued.
  Result<std::string> store(const DocumentLabel& l, std::string bytes, std::string type = "") {
    return store_downloaded_document(dir(), "UYAP", l, DownloadedFile{std::move(bytes), std::move(type)},
                                     [this](const std::filesystem::path& p) { queued.push_back(p); });
  }
  // The exact block a new table starts with, six line breaks long. Tests that count lines rely on
  // this: one row makes seven.
  std::string opening() const {
    return "# UYAP — 2023/145 Esas\n\n"
           "Bu dosyadaki evraklar Vadri Zelvo masaüstü uygulamasıyla indirildi; orijinal evraklar bir üst klasördedir.\n\n"
           "| Tarih | Evrak | Açıklama | Dosya adı | Tam yol |\n|---|---|---|---|---|\n";
  }
  // Grows over the whole test, one entry for each path queued, repeats included; nothing clears it
  // between stores.
  std::vector<std::filesystem::path> queued;
};

TEST_F(Store, RoundTripSameBytesOnceDifferentBytesNumbered) {
  const auto first = store(label("a|b\nc"), "%PDF-1 bir");
  ASSERT_TRUE(first) << first.error();
  const auto pdf = case_dir() / "12-03-2024 Dilekçe.pdf";
  EXPECT_EQ(*first, pdf.string());
  EXPECT_EQ(slurp(pdf), "%PDF-1 bir");
  const std::string row1 = "| 12.03.2024 | Dilekçe | a/b c | 12-03-2024 Dilekçe.pdf | " + pdf.string() + " |\n";
  EXPECT_EQ(slurp(table()), opening() + row1);

  // The same label and bytes return the existing path and leave the table untouched, so a repeated
  // download adds neither a file nor a row.
  const auto again = store(label("a|b\nc"), "%PDF-1 bir");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(slurp(table()), opening() + row1);

  const auto second = store(label(), "%PDF-1 iki");
  ASSERT_TRUE(second);
  const auto pdf2 = case_dir() / "12-03-2024 Dilekçe (2).pdf";
  EXPECT_EQ(*second, pdf2.string());
  EXPECT_EQ(slurp(table()), opening() + row1 + "| 12.03.2024 | Dilekçe |  | 12-03-2024 Dilekçe (2).pdf | " +
                                pdf2.string() + " |\n");
  // Every successful store, also of a file already there, is queued for reading.
  EXPECT_EQ(queued, (std::vector<std::filesystem::path>{pdf, pdf, pdf2}));

  // The table reads back: the rows parse and name the stored files.
  const std::string text = slurp(table());
  std::vector<std::filesystem::path> rows;
  // Takes just the lines closed by a line break. The "| 12" prefix picks the document rows by
  // their date, since the heading starts with "| Tarih" and the rule with "|---".
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = text.substr(at, nl - at);
    if (line.starts_with("| 12")) rows.push_back(parse_document_row(line)->path);
  }
  EXPECT_EQ(rows, (std::vector<std::filesystem::path>{pdf, pdf2}));
}

// Names are tried from the unnumbered one upwards, and the first free one is taken without looking
// further. Here "(2)" already holds these bytes, but the gap left by the removed file comes first,
// so the same bytes end up stored twice.
TEST_F(Store, ScanStopsAtTheFirstFreeName) {
  ASSERT_TRUE(store(label(), "%PDF-1 bir"));
  ASSERT_TRUE(store(label(), "%PDF-1 iki"));
  std::filesystem::remove(case_dir() / "12-03-2024 Dilekçe.pdf");
  const auto r = store(label(), "%PDF-1 iki");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (case_dir() / "12-03-2024 Dilekçe.pdf").string());
}

// An accepted label extension wins and keeps its letter case; otherwise the leading bytes decide,
// then the content type, and "bin" is the last resort. So TIFF bytes sent as "application/pdf"
// give "tif", while the too short "ab" with that type gives "pdf". Content types are compared with
// case, so "Application/PDF" gives "bin".
TEST_F(Store, ExtensionByLabelMagicBytesAndContentType) {
  ZELVO_FIXTURE_OR_SKIP(udf, "plain.udf");
  ZELVO_FIXTURE_OR_SKIP(docx, "word.docx");
  struct Case {
    std::optional<std::string> ext;
    // Samples with a zero byte are built with an explicit length, as a plain literal would end at
    // that byte: "II", 0x2A, 0x00 and "rest" make 8.
    std::string bytes;
    std::string type;
    std::string want;
  } cases[] = {
      {"PDF", "xxxx", "", "PDF"},
      {"udf", "%PDF", "", "udf"},
      {"DocX", "", "", "DocX"},
      // Kinds a desktop would run are never taken from a label.
      {"a1B2c", "", "", "bin"},
      {"jar", "%PDF-1", "", "pdf"},
      {"sh", "", "", "bin"},
      {"desktop", "", "", "bin"},
      {"bin", "%PDF-1", "", "pdf"},
      {"DAT", "%PDF-1", "", "pdf"},
      {"tar.gz", "%PDF-1", "", "pdf"},
      {"", "%PDF-1", "", "pdf"},
      {"abcdef", "%PDF-1", "", "pdf"},
      {"pdf ", "MM", "", "bin"},
      {std::nullopt, std::string("II\x2A\x00rest", 8), "application/pdf", "tif"},
      {std::nullopt, std::string("MM\x00\x2Arest", 8), "", "tif"},
      {std::nullopt, slurp(udf), "application/pdf", "udf"},
      {std::nullopt, slurp(docx), "", "zip"},
      {std::nullopt, "PK\x03", "application/zip", "udf"},
      {std::nullopt, "abcd", "application/x-udf", "udf"},
      {std::nullopt, "abcd", "image/tiff", "tif"},
      {std::nullopt, "ab", "application/pdf", "pdf"},
      {std::nullopt, "abcd", "Application/PDF", "bin"},
      {std::nullopt, "abcd", "", "bin"},
  };
  for (const Case& c : cases) {
    DocumentLabel l = label();
    l.extension = c.ext;
    EXPECT_EQ(download_extension(l, DownloadedFile{c.bytes, c.type}), c.want) << c.ext.value_or("-") << " " << c.type;
  }
  // The extension reaches the stored name unchanged.
  DocumentLabel l = label();
  // The bytes alone would give "pdf", so the capitals in the stored name can only come from the
  // label.
  l.extension = "PDF";
  const auto r = store(l, "%PDF-1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ends_with("12-03-2024 Dilekçe.PDF")) << *r;
}

TEST_F(Store, ADocumentNeverTakesTheNameOfTheCaseTableOrSummary) {
  for (const char* kind : {"Evraklar", "Dosya Bilgileri"}) {
    DocumentLabel l = label();
    // With no date the kind alone forms the name, and the "md" extension would make it exactly
    // "Evraklar.md" or "Dosya Bilgileri.md". In the case folder those are the loose names that
    // migrate_case_info moves into VadriZelvo, where a document would be taken for the store's own
    // file.
    l.date = "";
    l.kind = kind;
    l.extension = "md";
    const auto r = store(l, "# belge");
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(std::filesystem::path(*r).filename(), std::filesystem::path(std::string(kind) + ".md")) << *r;
    EXPECT_EQ(slurp(*r), "# belge");
  }
}

// The blank check looks at trimmed text, but what gets written is the text as given, outer line
// breaks included. A later summary replaces the earlier one instead of being appended, even when
// the document itself is already stored.
TEST_F(Store, SummaryIsWrittenOnlyWhenItHoldsText) {
  DocumentLabel l = label();
  l.info = "   \n\t";
  ASSERT_TRUE(store(l, "%PDF-1"));
  const auto info = case_dir() / "VadriZelvo" / "Dosya Bilgileri.md";
  EXPECT_FALSE(std::filesystem::exists(info));

  l.info = "\n\n# Dosya\nEsas: 2023/145\n\n";
  ASSERT_TRUE(store(l, "%PDF-1"));  // the same file: no new row, but the summary is written
  EXPECT_EQ(slurp(info), "\n\n# Dosya\nEsas: 2023/145\n\n");
  l.info = "yeni";
  ASSERT_TRUE(store(l, "%PDF-1"));
  EXPECT_EQ(slurp(info), "yeni");
  const std::string rows = slurp(table());
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 7);  // the opening block and one row
}

TEST_F(Store, LooseTableMovesIntoPlaceAndKeepsItsOpening) {
  std::filesystem::create_directories(case_dir());
  const std::string old = opening() + "| 01.01.2020 | Eski | | eski.pdf | /yok/eski.pdf |\n";
  // Puts the table where the older layout had it, directly in the case folder. The store has to
  // move it before adding its row, or a second table with its own opening would start in
  // VadriZelvo.
  put(case_dir() / "Evraklar.md", old);
  ASSERT_TRUE(store(label(), "%PDF-1"));
  EXPECT_FALSE(std::filesystem::exists(case_dir() / "Evraklar.md"));
  const std::string now = slurp(table());
  EXPECT_TRUE(now.starts_with(old));
  // The first and last match being the same place means the heading occurs once; the check above
  // already proves it is there.
  EXPECT_EQ(now.find("# UYAP"), now.rfind("# UYAP"));  // one opening block
  EXPECT_NE(now.find("| 12.03.2024 | Dilekçe |"), std::string::npos);
}

TEST_F(Store, MigrateCaseInfo) {
  const auto c = root() / "case";
  // The hidden folder becomes VadriZelvo when there is none yet.
  std::filesystem::create_directories(c / ".VadriZelvo");
  put(c / ".VadriZelvo" / "Evraklar.md", "gizli");
  put(c / "Dosya Bilgileri.md", "gevşek");
  // Order matters inside the call: the hidden folder is renamed before the loose file moves in.
  // Were VadriZelvo created first for the loose file, the hidden folder would have to stay behind,
  // as the next step shows.
  migrate_case_info(c);
  EXPECT_EQ(testing::slurp(c / "VadriZelvo" / "Evraklar.md"), "gizli");
  EXPECT_EQ(testing::slurp(c / "VadriZelvo" / "Dosya Bilgileri.md"), "gevşek");
  EXPECT_FALSE(std::filesystem::exists(c / ".VadriZelvo"));

  // A loose file whose target exists stays, and so does a hidden folder beside VadriZelvo.
  put(c / "Dosya Bilgileri.md", "ikinci");
  std::filesystem::create_directories(c / ".VadriZelvo");
  migrate_case_info(c);
  EXPECT_EQ(testing::slurp(c / "Dosya Bilgileri.md"), "ikinci");
  EXPECT_EQ(testing::slurp(c / "VadriZelvo" / "Dosya Bilgileri.md"), "gevşek");
  EXPECT_TRUE(std::filesystem::is_directory(c / ".VadriZelvo"));

  // A case folder that does not exist is left alone.
  migrate_case_info(root() / "yok");
  EXPECT_FALSE(std::filesystem::exists(root() / "yok"));
}

// Each failure is provoked by putting the wrong kind of entry at a path the store needs: a folder
// where a file belongs, or a file where a folder belongs. Errors start with the Turkish name of
// the step and end with the system's own message.
TEST_F(Store, FailuresNameTheStepAndKeepWhatWasDone) {
  // The row cannot be added: the document stays, and a later identical store adds nothing.
  std::filesystem::create_directories(table());
  auto r = store(label(), "%PDF-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Evraklar.md yazılamadı: Is a directory");
  EXPECT_EQ(slurp(case_dir() / "12-03-2024 Dilekçe.pdf"), "%PDF-1");
  std::filesystem::remove(table());
  // The document from the failed attempt is found as identical, so this store succeeds without
  // adding a row, and the removed table is not made again.
  ASSERT_TRUE(store(label(), "%PDF-1"));
  EXPECT_FALSE(std::filesystem::exists(table()));
  // One entry after two stores: the failed one queued nothing, although its document was kept.
  EXPECT_EQ(queued.size(), 1u);

  // The summary cannot be written.
  DocumentLabel l = label();
  l.info = "özet";
  std::filesystem::create_directories(case_dir() / "VadriZelvo" / "Dosya Bilgileri.md");
  r = store(l, "%PDF-2");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Dosya Bilgileri.md yazılamadı: ")) << r.error();

  // The store's own sub-folder is a file.
  std::filesystem::remove_all(case_dir() / "VadriZelvo");
  put(case_dir() / "VadriZelvo", "dosya");
  r = store(label(), "%PDF-3");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("VadriZelvo klasörü açılamadı: ")) << r.error();

  // The case folder cannot be made under a file.
  put(root() / "F", "dosya");
  r = store_downloaded_document((root() / "F").string(), "UYAP", label(), DownloadedFile{"%PDF", ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Klasör oluşturulamadı: Not a directory");
}

// Sixteen threads file different bytes under one label, so they race to create the case folder,
// the table's opening and the next free name. Each document must get its own name and its own row.
TEST_F(Store, ConcurrentStoresIntoOneNewCase) {
  constexpr int kThreads = 16;
  // Every slot starts as a failure, so a thread that stored nothing would show up below. Each
  // thread writes only its own element, which needs no lock; reading waits for the joins.
  std::vector<Result<std::string>> results(kThreads, fail(""));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, because the loop changes its own copy while the threads run.
    threads.emplace_back([&, i] {
      // Calls the store directly without a queue callback: the fixture's store() would push into
      // the shared vector from all threads at once.
      results[i] = store_downloaded_document(dir(), "UYAP", label(), DownloadedFile{"%PDF " + std::to_string(i), ""});
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> paths;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    paths.insert(*r);
  }
  EXPECT_EQ(paths.size(), 16u);
  // The set holds 16 distinct paths, and numbers 2 to 16 account for 15 of them; the first
  // document carries no number.
  for (int n = 2; n <= kThreads; ++n) {
    EXPECT_TRUE(paths.count((case_dir() / ("12-03-2024 Dilekçe (" + std::to_string(n) + ").pdf")).string())) << n;
  }
  const std::string text = slurp(table());
  EXPECT_TRUE(text.starts_with(opening()));
  EXPECT_EQ(text.find("# UYAP"), text.rfind("# UYAP"));
  std::set<std::filesystem::path> rows;
  // Starts right after the opening, so every remaining line has to parse as a row; two appends
  // mixed into one line would fail here or leave fewer than 16 paths.
  for (std::size_t at = opening().size(), nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    auto row = parse_document_row(text.substr(at, nl - at));
    ASSERT_TRUE(row) << text.substr(at, nl - at);
    rows.insert(row->path);
  }
  EXPECT_EQ(rows.size(), 16u);
}

TEST_F(Store, DownloadsFolder) {
  // The home has no user-dirs.dirs yet.
  EXPECT_EQ(*downloads_folder(std::nullopt), home() / "Downloads");
  // A blank setting counts as absent, though any other value is taken exactly as written.
  EXPECT_EQ(*downloads_folder(std::string(" \t")), home() / "Downloads");
  EXPECT_EQ(*downloads_folder(std::string(" /x ")), std::filesystem::path(" /x "));  // used untrimmed
  put(home() / ".config" / "user-dirs.dirs",
       "# yorum\nXDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\nXDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n");
  // "$HOME" in the desktop's user-dirs.dirs is replaced by the home folder, and just the
  // XDG_DOWNLOAD_DIR entry counts. An explicit setting still goes before it.
  EXPECT_EQ(*downloads_folder(std::nullopt), home() / "İndirilenler");
  EXPECT_EQ(*downloads_folder(std::string("/kendi")), std::filesystem::path("/kendi"));
  // The store files there when the setting is absent.
  const auto r = store_downloaded_document(std::nullopt, "UETS", label(), DownloadedFile{"%PDF", ""});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->starts_with((home() / "İndirilenler" / "AVUKAT" / "UETS").string())) << *r;
}

}  // namespace
}  // namespace zelvo::documents
