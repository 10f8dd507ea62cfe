#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>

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

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits, "_" and "." make a name (a function, a cell, a sheet, a
// number); any byte of a multi-byte letter belongs to the name too, so a name
// spelled with other letters never matches one of the list.
bool is_name_char(char c) {
  return is_ascii_letter(c) || is_digit(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Functions that only compute from their arguments: arithmetic, statistics,
// text, dates, logic and lookups within the workbook. Everything that reaches a
// network, a file, another workbook or another program (WEBSERVICE, IMPORT…,
// IMAGE, HYPERLINK, RTD, CALL, REGISTER.ID, DDE, INDIRECT, INFO, CELL …) is left out.
const std::set<std::string, std::less<>>& allowed_functions() {
  static const std::set<std::string, std::less<>> names = {
      // arithmetic and statistics
      "ABS", "AVERAGE", "AVERAGEA", "AVERAGEIF", "AVERAGEIFS", "CEILING", "CEILING.MATH", "COMBIN", "COUNT", "COUNTA",
      "COUNTBLANK", "COUNTIF", "COUNTIFS", "EVEN", "EXP", "FACT", "FLOOR", "FLOOR.MATH", "GCD", "INT", "LARGE", "LCM",
      "LN", "LOG", "LOG10", "MAX", "MAXA", "MAXIFS", "MEDIAN", "MIN", "MINA", "MINIFS", "MOD", "MODE", "MODE.SNGL",
      "MROUND", "ODD", "PERCENTILE", "PERCENTILE.INC", "PI", "POWER", "PRODUCT", "QUOTIENT", "RANK", "RANK.EQ", "ROUND",
      "ROUNDDOWN", "ROUNDUP", "SIGN", "SMALL", "SQRT", "STDEV", "STDEV.P", "STDEV.S", "SUBTOTAL", "SUM", "SUMIF",
      "SUMIFS", "SUMPRODUCT", "SUMSQ", "TRUNC", "VAR", "VAR.P", "VAR.S",
      // money and interest
      "FV", "IPMT", "NPER", "NPV", "PMT", "PPMT", "PV", "RATE",
      // text
      "CHAR", "CLEAN", "CODE", "CONCAT", "CONCATENATE", "DOLLAR", "EXACT", "FIND", "FIXED", "LEFT", "LEN", "LOWER",
      "MID", "N", "NUMBERVALUE", "PROPER", "REPLACE", "REPT", "RIGHT", "SEARCH", "SUBSTITUTE", "T", "TEXT", "TEXTJOIN",
      "TRIM", "UNICHAR", "UNICODE", "UPPER", "VALUE",
      // dates and times
      "DATE", "DATEDIF", "DATEVALUE", "DAY", "DAYS", "DAYS360", "EDATE", "EOMONTH", "HOUR", "ISOWEEKNUM", "MINUTE",
      "MONTH", "NETWORKDAYS", "NETWORKDAYS.INTL", "NOW", "SECOND", "TIME", "TIMEVALUE", "TODAY", "WEEKDAY", "WEEKNUM",
      "WORKDAY", "WORKDAY.INTL", "YEAR", "YEARFRAC",
      // logic
      "AND", "FALSE", "IF", "IFERROR", "IFNA", "IFS", "ISBLANK", "ISERR", "ISERROR", "ISEVEN", "ISLOGICAL", "ISNA",
      "ISNONTEXT", "ISNUMBER", "ISODD", "ISTEXT", "NA", "NOT", "OR", "SWITCH", "TRUE", "XOR",
      // lookups within the workbook
      "CHOOSE", "COLUMN", "COLUMNS", "FILTER", "HLOOKUP", "INDEX", "LOOKUP", "MATCH", "ROW", "ROWS", "SORT", "SORTBY",
      "TRANSPOSE", "UNIQUE", "VLOOKUP", "XLOOKUP", "XMATCH",
  };
  return names;
}

bool allowed_function(std::string_view name) {
  std::string upper = ascii_upper(name);
  std::string_view bare = upper;
  // Newer functions are stored with their "_xlfn." (and "_xlws.") prefix.
  for (std::string_view prefix : {std::string_view("_XLFN."), std::string_view("_XLWS.")})
    if (bare.starts_with(prefix)) bare.remove_prefix(prefix.size());
  return allowed_functions().contains(bare);
}

// The workbook's own sheets: a reference to any other sheet name would be read
// as one to another workbook.
bool own_sheet(std::string_view name) {
  const std::string upper = ascii_upper(name);
  return upper == "TABLOLAR" || upper == "KAYNAKLAR";
}

}  // namespace

bool safe_formula(std::string_view rest) {
  if (rest.empty()) return false;
  const char first = rest.front();
  if (!(is_ascii_letter(first) || is_digit(first) || first == '_' || first == '(' || first == '+' || first == '-' ||
        first == '$' || first == '"' || first == '\'' || first == '{'))
    return false;
  const std::size_t n = rest.size();
  for (std::size_t i = 0; i < n;) {
    const char c = rest[i];
    if (c == '"') {
      // A text literal; "" stands for one quote. Nothing inside it is a name.
      for (++i;; ++i) {
        if (i >= n) return false;
        if (rest[i] != '"') continue;
        if (i + 1 < n && rest[i + 1] == '"') {
          ++i;
          continue;
        }
        ++i;
        break;
      }
    } else if (c == '\'') {
      // A quoted sheet name ('' stands for one quote), then "!". A path or a
      // bracketed book ('C:\…\[b.xlsx]S'!A1) is no sheet of this workbook.
      std::string name;
      for (++i;; ++i) {
        if (i >= n) return false;
        if (rest[i] != '\'') {
          name += rest[i];
          continue;
        }
        if (i + 1 < n && rest[i + 1] == '\'') {
          name += '\'';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      if (i >= n || rest[i] != '!' || !own_sheet(name)) return false;
      ++i;
    } else if (is_name_char(c)) {
      std::size_t end = i;
      while (end < n && is_name_char(rest[end])) ++end;
      const std::string_view name = rest.substr(i, end - i);
      std::size_t after = end;
      while (after < n && (rest[after] == ' ' || rest[after] == '\t')) ++after;
      if (after < n && rest[after] == '(') {
        if (!allowed_function(name)) return false;
      } else if (end < n && rest[end] == '!') {
        if (!own_sheet(name)) return false;
        ++end;
      }
      i = end;
    } else if (c == '#') {
      // An error value, written as the spreadsheet writes it.
      static constexpr std::array<std::string_view, 7> errors = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                                 "#NAME?", "#NUM!",   "#N/A"};
      const auto hit = std::find_if(errors.begin(), errors.end(), [&](std::string_view e) { return rest.substr(i).starts_with(e); });
      if (hit == errors.end()) return false;
      i += hit->size();
    } else if (std::string_view(" \t+-*/^&=<>%,;:(){}$").find(c) != std::string_view::npos) {
      ++i;
    } else {
      // "|" (a link to another program), "[" and "]" (another workbook), "\\",
      // "@" and every other character: not a formula to keep.
      return false;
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
            // No cached value: a reader that trusts the cached one (LibreOffice
            // does, for a file from Excel) would show 0 until a recalculation.
            e = worksheet_write_formula_str(sheet, row, col, rest.c_str(), nullptr, "");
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
