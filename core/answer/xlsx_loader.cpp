// libxlsxwriter, loaded on first use. The functions of its interface that the
// XLSX export calls are defined here and forward to the library, opened with
// the first export: it brings minizip and OpenSSL's libcrypto with it, which
// an application that has written no workbook keeps out of memory, and its
// start does not wait for them to be loaded and relocated.
#include <xlsxwriter.h>

#include "base/opened_library.h"

namespace {

using zelvo::opened_library::find_or_end;
using zelvo::opened_library::open_or_end;

// The library's soname, as libxlsxwriter-dev links it.
constexpr const char* library_name = "libxlsxwriter.so.4";

struct Library {
  decltype(&::format_set_bold) format_set_bold = nullptr;
  decltype(&::lxw_strerror) lxw_strerror = nullptr;
  decltype(&::workbook_add_format) workbook_add_format = nullptr;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
  decltype(&::workbook_close) workbook_close = nullptr;
  decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
  decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
  decltype(&::worksheet_write_formula_str) worksheet_write_formula_str = nullptr;
  decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
  decltype(&::worksheet_write_url) worksheet_write_url = nullptr;
};

const Library& library() {
  static const Library lib = [] {
    Library l;
    void* handle = open_or_end(library_name);
    find_or_end(handle, library_name, l.format_set_bold, "format_set_bold");
    find_or_end(handle, library_name, l.lxw_strerror, "lxw_strerror");
    find_or_end(handle, library_name, l.workbook_add_format, "workbook_add_format");
    find_or_end(handle, library_name, l.workbook_add_worksheet, "workbook_add_worksheet");
    find_or_end(handle, library_name, l.workbook_close, "workbook_close");
    find_or_end(handle, library_name, l.workbook_new_opt, "workbook_new_opt");
    find_or_end(handle, library_name, l.worksheet_set_column, "worksheet_set_column");
    find_or_end(handle, library_name, l.worksheet_write_formula_str, "worksheet_write_formula_str");
    find_or_end(handle, library_name, l.worksheet_write_string, "worksheet_write_string");
    find_or_end(handle, library_name, l.worksheet_write_url, "worksheet_write_url");
    return l;
  }();
  return lib;
}

}  // namespace

extern "C" {

void format_set_bold(lxw_format* format) { library().format_set_bold(format); }
char* lxw_strerror(lxw_error error_num) { return library().lxw_strerror(error_num); }
lxw_format* workbook_add_format(lxw_workbook* workbook) { return library().workbook_add_format(workbook); }
lxw_worksheet* workbook_add_worksheet(lxw_workbook* workbook, const char* sheetname) {
  return library().workbook_add_worksheet(workbook, sheetname);
}
lxw_error workbook_close(lxw_workbook* workbook) { return library().workbook_close(workbook); }
lxw_workbook* workbook_new_opt(const char* filename, lxw_workbook_options* options) {
  return library().workbook_new_opt(filename, options);
}
lxw_error worksheet_set_column(lxw_worksheet* worksheet, lxw_col_t first_col, lxw_col_t last_col, double width,
                               lxw_format* format) {
  return library().worksheet_set_column(worksheet, first_col, last_col, width, format);
}
lxw_error worksheet_write_formula_str(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, const char* formula,
                                      lxw_format* format, const char* result) {
  return library().worksheet_write_formula_str(worksheet, row, col, formula, format, result);
}
lxw_error worksheet_write_string(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, const char* string,
                                 lxw_format* format) {
  return library().worksheet_write_string(worksheet, row, col, string, format);
}
lxw_error worksheet_write_url(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, const char* url,
                              lxw_format* format) {
  return library().worksheet_write_url(worksheet, row, col, url, format);
}

}  // extern "C"
