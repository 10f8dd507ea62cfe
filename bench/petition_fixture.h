// The petition the document-writer benchmarks share, at 12 pt and 1.5 spacing:
// 160 paragraphs of ~500 characters with bold, italic and underlined words,
// labels and a right-aligned signature line. Called the 20-page petition, it
// has 27 A4 pages as our PDF writer lays it out and 26 as LibreOffice lays out
// its DOCX (bench/compare counts and shows both); the writer's tests keep a
// reference PDF of it, so it stays as it is.
#pragma once

#include <string>

#include "petition/petition.h"

namespace zelvo::bench {

inline petition::Petition twenty_page_petition() {
  using petition::Alignment;
  petition::Petition p;
  p.title = "Dava Dilekçesi";
  p.paragraphs.push_back({"T.C. ANKARA 5. ASLİYE HUKUK MAHKEMESİ", Alignment::center, true, true});
  for (int i = 0; i < 160; ++i) {
    std::string text = "**" + std::to_string(i + 1) + ".** ";
    while (text.size() < 500)
      text += "Müvekkilin *haklı* talebi, __Yargıtay__ içtihatlarıyla da desteklenmektedir; davalı şirket ğüşıöç. ";
    p.paragraphs.push_back({text, i % 7 == 0 ? Alignment::left : Alignment::justify, false, false});
    if (i % 20 == 0) p.paragraphs.push_back({"Davacı\t: [Müvekkil adı]", Alignment::left, false, false});
  }
  p.paragraphs.push_back({"\t\t\tDavacı Vekili", Alignment::left, false, false});
  return p;
}

}  // namespace zelvo::bench
