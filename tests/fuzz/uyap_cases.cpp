// A JSON reply of the lawyer portal as the case commands read it: the error
// envelope test (of every call and of a download's JSON reply), the search
// rows of the three reply shapes, the high courts' chamber and chamber-file
// records, a case's section names, a document's content type; and the search
// form's filter read, checked and turned into requests.
#include <cstdlib>

#include "fuzz_input.h"
#include "uyap/cases.h"
#include "uyap/download.h"
#include "uyap/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto client = zelvo::uyap::new_uyap_client("https://127.0.0.1:9");
  if (!client) std::abort();
  const auto value = zelvo::parse_json(zelvo::fuzz::as_text(data, size));
  if (!value) return 0;
  (void)zelvo::uyap::envelope_error(*client, *value);

  zelvo::Json rows = zelvo::Json::array();
  zelvo::uyap::append_search_rows(*value, rows);
  zelvo::Json chambers = zelvo::Json::array();
  zelvo::Json files = zelvo::Json::array();
  for (const zelvo::Json& record : zelvo::uyap::reply_records(*value)) {
    if (auto chamber = zelvo::uyap::parse_court_unit(record)) chambers.push_back(std::move(*chamber));
    if (auto file = zelvo::uyap::normalize_high_court_file(record)) files.push_back(std::move(*file));
  }
  // What goes to the interface must serialise.
  if (zelvo::dump_json(rows).empty() || zelvo::dump_json(chambers).empty() || zelvo::dump_json(files).empty())
    std::abort();
  if (zelvo::uyap::case_sections(*value).empty()) std::abort();
  (void)zelvo::uyap::document_content_type(*value);

  if (auto filter = zelvo::uyap::read_case_filter(*value))
    if (zelvo::uyap::validate_case_filter(*filter))
      for (const auto& request : zelvo::uyap::search_requests(*filter)) (void)zelvo::dump_json(request.body);
  return 0;
}
