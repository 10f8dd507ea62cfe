// Answers prepared for export, and their workbook read back by independent readers
// (python3 zipfile for the sheet XML, LibreOffice for the cell values).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "answer/answer.h"
#include "base/fs.h"

namespace zelvo::answer {
namespace {

namespace fs = std::filesystem;

TEST(StripAnalysisBlocks, DropsClosedBlocksAndKeepsAnUnclosedOnesLines) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"a\n```analysis\nplan\n```\nb", "a\nb"},
           Case{"a\r\n  ```json\r\n{\"x\":1}\r\n```\r\nb\r\n", "a\nb"},
           Case{"```python\nkod\n```", "```python\nkod\n```"},
           Case{"a\n``` json \nx\ny", "a\nx\ny"},
           Case{"\n\n  metin  \n\n", "metin"},
       }) {
    EXPECT_EQ(strip_analysis_blocks(c.in), c.out) << c.in;
  }
}

TEST(MarkdownLinks, TheRulesOfALink) {
  EXPECT_EQ(markdown_links("[Karar [1]](https://x/documents/decisions/1)"),
            (std::vector<Link>{{"1]", "https://x/documents/decisions/1"}}));
  EXPECT_TRUE(markdown_links("[a\nb](https://x)").empty());
  EXPECT_TRUE(markdown_links("[a](ftp://x)").empty());
  EXPECT_TRUE(markdown_links("[a](https://x y)").empty());
  EXPECT_TRUE(markdown_links("[a](https://x\u00A0y)").empty());
  EXPECT_EQ(markdown_links("[a](http://1) ve [b](https://2)"), (std::vector<Link>{{"a", "http://1"}, {"b", "https://2"}}));
}

TEST(AnswerPlainText, ReducesMarkdownToCellText) {
  EXPECT_EQ(answer_plain_text("**Karar** __1__"), "Karar 1");
  EXPECT_EQ(answer_plain_text(" `kod` [Bağ](https://x) [Yerel](dosya.pdf) "), "kod Bağ [Yerel](dosya.pdf)");
  EXPECT_EQ(row_cells("| a | | **b** |"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Tables, FoundOnlyWithAValidSeparatorLine) {
  EXPECT_EQ(answer_tables("| a | b |\n|---|:--:|\n| 1 | 2 |\n\n| x |\n|-|"),
            (std::vector<Table>{{{"a", "b"}, {"1", "2"}}, {{"x"}}}));
  EXPECT_TRUE(answer_tables("| a |\n|\u00A0-|\n| 1 |").empty());  // a no-break space in the separator
  EXPECT_TRUE(answer_tables("| a |\n| b |").empty());
}

TEST(Sources, TaggedCountedOnceAndOnlyForDocumentLinks) {
  const std::string text =
      "[Yargıtay 2019/1 E. 2020/2 K. 12.03.2021](https://h/documents/decisions/42/) "
      "[aynı](https://h/documents/decisions/42) [kanun](https://h/documents/legislation/42) "
      "[kurum](https://h/documents/institutions/a_b-1) [sorgulu](https://h/documents/decisions/42?x=1) "
      "[grup yok](https://h/documents/decisions) [başka](https://h/documents/other/1) [ikinci](https://h/documents/decisions/43)";
  const auto rows = answer_sources(text);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (SourceRow{"İ1", "Yargıtay 2019/1 E. 2020/2 K. 12.03.2021", "https://h/documents/decisions/42/", "İçtihat"}));
  EXPECT_EQ(rows[1].tag, "M1");
  EXPECT_EQ(rows[1].kind, "Mevzuat");
  EXPECT_EQ(rows[2].tag, "K1");
  EXPECT_EQ(rows[2].kind, "Kurum kararı");
  EXPECT_EQ(rows[3].tag, "İ2");
  EXPECT_EQ(first_date(rows[0].citation), "12.03.2021");
  EXPECT_EQ(first_date("1.03.2021"), "");
}

TEST(SafeFormula, KeepsComputingFunctionsAndRefusesWhatReachesOutside) {
  for (const char* ok : {"SUM(A1:A2)", "A1+B1", "(1+2)*3", "-A1", "$A$1*2", "\"a\"&\"b\"", "sum(1)", "Sum (1)",
                         "_xlfn.CONCAT(\"a\")", "_xlfn._xlws.SORT(A1:A3)", "STDEV.S(1,2)", "LEN(\"WEBSERVICE(\")",
                         "\"x\"\"CALL(\"\"\"&1", "'Tablolar'!A1", "kaynaklar!B2", "IF(ISNA(#N/A),1,#DIV/0!)",
                         "{1,2;3,4}", "1.5E+3*2", "CALLS", "A1:B2 B1:C3"})
    EXPECT_TRUE(safe_formula(ok)) << ok;
  for (const char* bad : {
           // every function that reaches a network or another program, in every spelling
           "IMPORTXML(\"u\",\"//a\")", "IMPORTDATA(\"u\")", "IMPORTHTML(\"u\",\"table\",1)", "IMPORTFEED(\"u\")",
           "IMPORTRANGE(\"u\",\"A1\")", "IMAGE(\"u\")", "WEBSERVICE(\"u\")", "FILTERXML(\"<a/>\",\"//a\")",
           "_xlfn.STOCKHISTORY(\"X\",1)", "RTD(\"p\",,\"x\")", "CALL(\"k\",\"W\",\"J\",\"c\",0)", "REGISTER.ID(\"k\",\"W\")",
           "HYPERLINK(\"u\")", "INDIRECT(\"A1\")", "INFO(\"directory\")", "CELL(\"filename\")", "DDE(\"a\",\"b\",\"c\")",
           "webservice(\"u\")", "_xlfn.webservice(\"u\")", "1+HYPERLINK (\"u\")", "SUM(1,IF(1,ImportXml(\"u\",\"a\")))",
           "\"a\"&WEBSERVICE(\"u\")&\"b\"", "_xll.Add(1)", "MYCALL(1)", "İMPORTXML(\"u\")",
           // links to other programs and other workbooks
           "cmd|'/c calc'!A1", "cmd|' /C calc'!A0", "SUM(1)+cmd|x!A1", "[1]Sheet1!A1", "'C:\\x\\[b.xlsx]S'!A1",
           "'[b.xlsx]Tablolar'!A1", "Sheet1!A1", "'Sayfa 1'!A1", "'file:///etc/x'#$Tablolar.A1",
           // what does not parse, or starts as no formula does
           "LEN(\"a)", "'Tablolar", "#x/WEBSERVICE(1)", "> kabul", "@A1", ""})
    EXPECT_FALSE(safe_formula(bad)) << bad;
}

TEST(ExportXlsx, NothingToExportIsOneSentence) {
  auto r = export_answer_xlsx("```json\n| a | b |\n|---|---|\n| 1 | 2 |\n```\nMetin.");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Bu cevapta tablo ya da kaynak yok; Excel'e aktarılacak bir şey bulunamadı.");
}

// The fields of CSV text as LibreOffice writes it: "," between fields, a field
// with a quote or comma in double quotes with its quotes doubled.
std::vector<std::vector<std::string>> csv_rows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  return rows;
}

// Runs a program to its end; true on exit code 0.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Workbook : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvo-xlsx-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::vector<std::uint8_t>& bytes) {
    const fs::path file = dir_ / "cevap.xlsx";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  // Each sheet as UTF-8 CSV, converted by LibreOffice with a fresh profile of
  // its own: its settings as a user first has them, which for a file that
  // says it comes from Excel keep the results stored in it, so a formula only
  // shows its value when the writer stored none.
  std::map<std::string, std::string> sheets_as_csv(const fs::path& file) {
    const fs::path out = dir_ / "csv";
    fs::create_directories(out);
    const bool ok = run({"soffice", "-env:UserInstallation=file://" + (dir_ / "lo-profile").string(), "--headless",
                         "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                         "--outdir", out.string(), file.string()});
    EXPECT_TRUE(ok);
    std::map<std::string, std::string> sheets;
    for (const auto& e : fs::directory_iterator(out)) {
      std::string name = e.path().stem().string();
      name = name.substr(name.find('-') + 1);
      sheets[name] = *read_file(e.path());
    }
    return sheets;
  }

  // The cells of a sheet that carry a formula ("A2", "A5" …), read by python3's
  // zipfile and its XML parser.
  std::set<std::string> formula_cells(const fs::path& file, int sheet) {
    const fs::path out = dir_ / "formula-cells.txt";
    EXPECT_TRUE(run({"python3", "-c",
                     "import sys, zipfile, xml.etree.ElementTree as ET\n"
                     "ns = {'s': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}\n"
                     "root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet' + sys.argv[2] + '.xml'))\n"
                     "cells = [c.get('r') for c in root.iter('{%s}c' % ns['s']) if c.find('s:f', ns) is not None]\n"
                     "open(sys.argv[3], 'w').write('\\n'.join(cells))\n",
                     file.string(), std::to_string(sheet), out.string()}));
    std::set<std::string> cells;
    std::istringstream lines(*read_file(out));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) cells.insert(line);
    return cells;
  }

  // The <f> formulas and the shared/inline strings of a sheet, read by python3's zipfile.
  std::string sheet_xml(const fs::path& file, int sheet) {
    const fs::path out = dir_ / "sheet.xml";
    EXPECT_TRUE(run({"python3", "-c",
                     "import sys, zipfile; open(sys.argv[3], 'wb').write(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet' + sys.argv[2] + '.xml'))",
                     file.string(), std::to_string(sheet), out.string()}));
    return *read_file(out);
  }

  fs::path dir_;
};

TEST_F(Workbook, TablesAndSourcesReadBackAsWritten) {
  const std::string answer =
      "```analysis\n| gizli | plan |\n|---|---|\n```\n"
      "Sonuç:\n\n"
      "| a | b |\n|---|:--:|\n| 1 | [Karar](https://h/documents/decisions/41) |\n| =SUM(2,3) | = |\n\n"
      "| Tek |\n|---|\n\n"
      "| x | y | z |\n| - | - | - |\n| ş | ğ |\n"
      "Bkz. [Yargıtay 9. HD 2019/1234 E. 2021/5678 K. 12.03.2021](https://h/documents/decisions/42) ve "
      "[İş Kanunu](https://h/documents/legislation/4857).";
  auto bytes = export_answer_xlsx(answer);
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path file = write(*bytes);
  auto sheets = sheets_as_csv(file);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets["Tablolar"],
            "a,b,\n1,Karar,\n5,=,\n,,\nTek,,\n,,\nx,y,z\nş,ğ,\n");
  EXPECT_EQ(sheets["Kaynaklar"],
            "Etiket,Tür,Künye,Esas,Karar,Tarih,Bağlantı\n"
            "İ1,İçtihat,Karar,,,,https://h/documents/decisions/41\n"
            "İ2,İçtihat,Yargıtay 9. HD 2019/1234 E. 2021/5678 K. 12.03.2021,2019/1234,2021/5678,12.03.2021,"
            "https://h/documents/decisions/42\n"
            "M1,Mevzuat,İş Kanunu,,,,https://h/documents/legislation/4857\n");
  const std::string xml = sheet_xml(file, 1);
  EXPECT_NE(xml.find("<f>SUM(2,3)</f>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<f>=</f>"), std::string::npos);
}

// Each data cell of one column: kept formulas are computed by LibreOffice, every
// refused one reads back as the literal text and carries no formula in the sheet.
TEST_F(Workbook, OnlyFormulasOfComputingFunctionsStayLive) {
  // A kept cell and what LibreOffice computes for it.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"=SUM(2,3)", "5"},
      {"=sum(1,2)*2", "6"},
      {"=ROUND(AVERAGE(1,2,4),2)", "2.33"},
      {"=IF(LEN(\"IMPORTXML(\")=10,\"evet\",\"hayır\")", "evet"},
      {"=CONCATENATE(\"WEBSERVICE(\"\"x\"\")\",\"!\")", "WEBSERVICE(\"x\")!"},
      {"=_xlfn.CONCAT(\"a\",\"b\")", "ab"},
      {"=DAY(EDATE(DATE(2024,1,31),1))", "29"},
      {"=VLOOKUP(2,{1,\"bir\";2,\"iki\"},2,FALSE)", "iki"},
      {"='Tablolar'!A1&\"!\"", "formül!"},
      {"=IFERROR(1/0,\"sıfır\")", "sıfır"},
      {"=NOT(ISNUMBER(SEARCH(\"call(\",\"x\")))", "TRUE"},
  };
  // Refused cells read back as their own text. (A DDE cell, "=cmd|…", cannot
  // come this way: "|" ends a table cell; the SafeFormula table holds those.)
  const std::string u = "\"http://127.0.0.1:9/\"";
  const std::vector<std::string> refused = {
      "=IMPORTXML(" + u + ",\"//a\")",
      "=IMPORTDATA(" + u + ")",
      "=IMPORTHTML(" + u + ",\"table\",1)",
      "=IMPORTFEED(" + u + ")",
      "=IMPORTRANGE(" + u + ",\"A1\")",
      "=IMAGE(" + u + ")",
      "=WEBSERVICE(" + u + ")",
      "=FILTERXML(\"<a>1</a>\",\"//a\")",
      "=_xlfn.STOCKHISTORY(\"X\",1)",
      "=RTD(\"prog\",,\"x\")",
      "=CALL(\"kernel32\",\"WinExec\",\"JCJ\",\"calc\",0)",
      "=REGISTER.ID(\"kernel32\",\"WinExec\")",
      "=webservice(" + u + ")",
      "=SUM(1,IF(1,Webservice(" + u + ")))",
      "=_xlfn.WEBSERVICE(" + u + ")",
      "=HYPERLINK(" + u + ",\"tık\")",
      "=INDIRECT(\"A1\")",
      "=[1]Sayfa1!A1",
      "='C:\\x\\[b.xlsx]S'!A1",
      "=Sayfa1!A1",
      "=LEN(\"a)",
  };
  std::string answer = "| formül |\n|---|\n";
  for (const auto& [cell, shown] : kept) answer += "| " + cell + " |\n";
  for (const std::string& cell : refused) answer += "| " + cell + " |\n";
  auto bytes = export_answer_xlsx(answer);
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path file = write(*bytes);

  const auto rows = csv_rows(sheets_as_csv(file)["Tablolar"]);
  const std::set<std::string> formulas = formula_cells(file, 1);
  ASSERT_EQ(rows.size(), 1 + kept.size() + refused.size());
  EXPECT_EQ(rows[0], std::vector<std::string>{"formül"});
  for (std::size_t i = 0; i < kept.size() + refused.size(); ++i) {
    const bool live = i < kept.size();
    const std::string& cell = live ? kept[i].first : refused[i - kept.size()];
    EXPECT_EQ(rows[i + 1], std::vector<std::string>{live ? kept[i].second : cell}) << cell;
    EXPECT_EQ(formulas.contains(fmt::format("A{}", i + 2)), live) << cell;
  }
}

TEST_F(Workbook, WouldBeFormulasThatReachOutsideStayText) {
  const std::string answer = "| h |\n|---|\n| =WEBSERVICE(\"http://127.0.0.1/\") |\n| => kabul |\n| =A1+1 |\n";
  // The writer's private folder goes under TMPDIR; it must be gone afterwards.
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto bytes = export_answer_xlsx(answer);
  if (old_tmp) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(tmp));
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path file = write(*bytes);
  const std::string xml = sheet_xml(file, 1);
  EXPECT_NE(xml.find("<f>A1+1</f>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("WEBSERVICE</f>"), std::string::npos);
  EXPECT_EQ(xml.find("<f>WEBSERVICE"), std::string::npos);
  EXPECT_EQ(xml.find("<f>&gt;"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::answer
