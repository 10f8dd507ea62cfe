#include "read.h"

#include <memory>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

namespace zelvo::pdf_helper {

namespace {

void quiet(const std::string&, void*) {}

bool answer_error(std::string_view description, const std::function<bool(std::string_view)>& write) {
  std::string out = "ZPDF1 ERR " + std::to_string(description.size()) + "\n";
  out.append(description);
  return write(out);
}

}  // namespace

bool answer_pdf_text(std::string_view data, const std::function<bool(std::string_view)>& write) {
  poppler::set_debug_error_function(quiet, nullptr);
  if (data.empty()) return answer_error("dosya boş", write);

  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return answer_error("belge açılamadı (bozuk ya da PDF değil)", write);
  if (doc->is_locked()) return answer_error("belge parolayla korunuyor", write);

  const int pages = doc->pages();
  std::string out = "ZPDF1 OK " + std::to_string(pages < 0 ? 0 : pages) + "\n";
  for (int i = 0; i < pages; ++i) {
    std::string text;
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (page) {
      // An empty rectangle means the whole page.
      const poppler::byte_array utf8 =
          page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      text.assign(utf8.begin(), utf8.end());
    }
    out += "P " + std::to_string(text.size()) + "\n";
    out += text;
    // Hand the text over as it comes so that the pipe never holds the whole document.
    if (out.size() >= (1 << 16)) {
      if (!write(out)) return false;
      out.clear();
    }
  }
  out += "END\n";
  return write(out);
}

}  // namespace zelvo::pdf_helper
