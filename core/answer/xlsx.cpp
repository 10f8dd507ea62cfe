#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "answer/answer.h"
#include "base/fs.h"
#include "base/text.h"
#include "petition/case_numbers.h"

namespace zelvo::answer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view no_content = "Bu cevapta tablo ya da kaynak yok; Excel'e aktarılacak bir şey bulunamadı.";

std::string writer_error(lxw_error e) { return fmt::format("Excel dosyası yazılamadı: {}", lxw_strerror(e)); }

// A private folder for the writer's files (it only writes to files); removed on every path,
// since answers carry case data.
class PrivateDir {
 public:
  PrivateDir() {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-xlsx-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~PrivateDir() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Column widths fitted to the longest cell (in characters), within Excel's limits.
class Widths {
 public:
  void see(lxw_col_t col, std::string_view text) {
    double& w = widths_[col];
    w = std::max(w, static_cast<double>(char_count(text)));
  }
  lxw_error apply(lxw_worksheet* sheet) const {
    for (const auto& [col, chars] : widths_) {
      const double width = std::clamp(chars + 2.0, 8.0, 255.0);
      if (lxw_error e = worksheet_set_column(sheet, col, col, width, nullptr)) return e;
    }
    return LXW_NO_ERROR;
  }

 private:
  std::map<lxw_col_t, double> widths_;
};

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool safe_formula(std::string_view rest) {
  if (rest.empty()) return false;
  const char first = rest.front();
  const bool good_start = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9') ||
                          first == '(' || first == '+' || first == '-' || first == '$' || first == '"' || first == '\'';
  if (!good_start) return false;
  // External references ([book]Sheet!A1), DDE links (app|topic!item) and functions
  // that reach outside the workbook.
  if (rest.find('[') != std::string_view::npos || rest.find('|') != std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 9> outside = {"WEBSERVICE", "FILTERXML", "HYPERLINK", "CALL", "REGISTER.ID",
                                                              "REGISTER", "EXEC", "RTD", "DDE"};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Only at the start of a name: not right after a letter, digit, '.' or '_'.
    if (i > 0) {
      const char p = rest[i - 1];
      if ((p >= 'A' && p <= 'Z') || (p >= 'a' && p <= 'z') || (p >= '0' && p <= '9') || p == '_' || p == '.') continue;
    }
    std::string_view at = rest.substr(i);
    if (starts_with_ci(at, "_XLFN.")) at.remove_prefix(6);
    for (std::string_view name : outside) {
      if (!starts_with_ci(at, name)) continue;
      std::string_view after = at.substr(name.size());
      while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
      if (!after.empty() && after.front() == '(') return false;
    }
  }
  return true;
}

Result<std::vector<std::uint8_t>> export_answer_xlsx(std::string_view answer) {
  const std::string stripped = strip_analysis_blocks(answer);
  const std::vector<Table> tables = answer_tables(stripped);
  const std::vector<SourceRow> sources = answer_sources(stripped);
  if (tables.empty() && sources.empty()) return fail(std::string(no_content));

  PrivateDir dir;
  if (dir.path().empty()) return fail(fmt::format("Excel dosyası yazılamadı: {}", errno_text(errno)));
  const fs::path file = dir.path() / "cevap.xlsx";
  std::string tmpdir = dir.path().string();
  lxw_workbook_options options{};
  options.tmpdir = tmpdir.data();
  lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
  if (!book) return fail(writer_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
  // The workbook is freed by workbook_close on every path below.
  auto abandon = [&](lxw_error e) -> Result<std::vector<std::uint8_t>> {
    workbook_close(book);
    return fail(writer_error(e));
  };

  lxw_format* bold = workbook_add_format(book);
  if (!bold) return abandon(LXW_ERROR_MEMORY_MALLOC_FAILED);
  format_set_bold(bold);

  if (!tables.empty()) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Tablolar");
    if (!sheet) return abandon(LXW_ERROR_SHEETNAME_ALREADY_USED);
    Widths widths;
    lxw_row_t row = 0;
    for (const Table& table : tables) {
      for (std::size_t r = 0; r < table.size(); ++r) {
        for (std::size_t c = 0; c < table[r].size(); ++c) {
          const std::string& cell = table[r][c];
          const auto col = static_cast<lxw_col_t>(c);
          lxw_error e = LXW_NO_ERROR;
          if (r == 0) {
            e = worksheet_write_string(sheet, row, col, cell.c_str(), bold);
          } else if (cell.size() > 1 && cell.front() == '=' && !trim(std::string_view(cell).substr(1)).empty() &&
                     safe_formula(trim(std::string_view(cell).substr(1)))) {
            const std::string rest(trim(std::string_view(cell).substr(1)));
            e = worksheet_write_formula(sheet, row, col, rest.c_str(), nullptr);
          } else {
            e = worksheet_write_string(sheet, row, col, cell.c_str(), nullptr);
          }
          if (e) return abandon(e);
          widths.see(col, cell);
        }
        ++row;
      }
      ++row;  // one empty row between tables
    }
    if (lxw_error e = widths.apply(sheet)) return abandon(e);
  }

  if (!sources.empty()) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Kaynaklar");
    if (!sheet) return abandon(LXW_ERROR_SHEETNAME_ALREADY_USED);
    Widths widths;
    static constexpr std::array<const char*, 7> headers = {"Etiket", "Tür", "Künye", "Esas", "Karar", "Tarih", "Bağlantı"};
    for (std::size_t c = 0; c < headers.size(); ++c) {
      if (lxw_error e = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c], bold)) return abandon(e);
      widths.see(static_cast<lxw_col_t>(c), headers[c]);
    }
    lxw_row_t row = 1;
    for (const SourceRow& s : sources) {
      const petition::CaseNumbers numbers = petition::case_numbers(s.citation);
      const std::array<std::string, 6> cells = {s.tag, s.kind, s.citation, numbers.esas.value_or(""), numbers.karar.value_or(""),
                                                first_date(s.citation)};
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (lxw_error e = worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr)) return abandon(e);
        widths.see(static_cast<lxw_col_t>(c), cells[c]);
      }
      if (lxw_error e = worksheet_write_url(sheet, row, 6, s.url.c_str(), nullptr)) return abandon(e);
      widths.see(6, s.url);
      ++row;
    }
    if (lxw_error e = widths.apply(sheet)) return abandon(e);
  }

  if (lxw_error e = workbook_close(book)) return fail(writer_error(e));
  auto bytes = read_file(file);
  if (!bytes) return fail(fmt::format("Excel dosyası yazılamadı: {}", bytes.error()));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace zelvo::answer
