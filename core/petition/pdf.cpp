#include "petition/pdf.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <hb.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.h"
#include "petition/layout.h"

namespace zelvo::petition {
namespace {

// --- FreeType faces made from the embedded bytes ---------------------------------

// One library for the process. Faces are made afresh on every call, but Cairo
// may keep a face alive in its font caches after the call and release it later
// from any thread, so the library outlives every call and face creation and
// release are serialised, as FreeType asks.
struct FtLibrary {
  FT_Library library = nullptr;
  FT_Error error = 0;
  std::mutex mutex;
};

FtLibrary& ft() {
  static FtLibrary* const shared = [] {
    auto* l = new FtLibrary;  // never freed: Cairo may release faces during exit
    l->error = FT_Init_FreeType(&l->library);
    return l;
  }();
  return *shared;
}

FT_Face new_face(PdfFont font) {
  FtLibrary& l = ft();
  std::lock_guard lock(l.mutex);
  if (l.error != 0) return nullptr;
  const auto bytes = pdf_font_bytes(font);
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(l.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0) return nullptr;
  return face;
}

void done_face(FT_Face face) {
  FtLibrary& l = ft();
  std::lock_guard lock(l.mutex);
  FT_Done_Face(face);
}

struct FaceDeleter {
  void operator()(FT_FaceRec_* face) const { done_face(face); }
};
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

struct CairoFaceDeleter {
  void operator()(cairo_font_face_t* face) const { cairo_font_face_destroy(face); }
};
using CairoFacePtr = std::unique_ptr<cairo_font_face_t, CairoFaceDeleter>;

cairo_user_data_key_t kFaceKey;

// A Cairo font face that owns its FreeType face.
CairoFacePtr cairo_face(PdfFont font) {
  FT_Face face = new_face(font);
  if (!face) return nullptr;
  cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
  if (cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(cf, &kFaceKey, face, [](void* p) { done_face(static_cast<FT_Face>(p)); }) !=
          CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cf);
    done_face(face);
    return nullptr;
  }
  return CairoFacePtr(cf);
}

std::string ft_error_text(FT_Error error) {
  if (const char* s = FT_Error_String(error)) return s;
  return fmt::format("FreeType hatası {:#04x}", static_cast<unsigned>(error));
}

// A face ready for measuring: a Unicode character map and horizontal metrics.
Result<FacePtr> measuring_face(PdfFont font) {
  FtLibrary& l = ft();
  if (l.error != 0) return fail(fmt::format(kPdfFontUnreadable, ft_error_text(l.error)));
  FacePtr face(new_face(font));
  if (!face) return fail(fmt::format(kPdfFontUnreadable, "yazı tipi dosyası açılamadı"));
  if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) != 0)
    return fail(fmt::format(kPdfFontUnreadable, "Unicode karakter tablosu yok"));
  if (!FT_HAS_HORIZONTAL(face.get())) return fail(fmt::format(kPdfFontUnreadable, "yatay ölçü tablosu yok"));
  return face;
}

std::uint64_t width_in(FT_Face face, std::string_view text) {
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = decode_utf8(text, at);
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0) continue;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0 && advance > 0)
      sum += static_cast<std::uint64_t>(advance);
  }
  return sum;
}

// --- HarfBuzz shaping on the same bytes ------------------------------------------

struct HbFontDeleter {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct HbBufferDeleter {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

std::unique_ptr<hb_font_t, HbFontDeleter> hb_font_of(PdfFont font) {
  const auto bytes = pdf_font_bytes(font);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  hb_font_t* f = hb_font_create(face);
  const unsigned upem = hb_face_get_upem(face);
  hb_face_destroy(face);
  hb_font_set_scale(f, static_cast<int>(upem), static_cast<int>(upem));
  return std::unique_ptr<hb_font_t, HbFontDeleter>(f);
}

// --- Layout ------------------------------------------------------------------------

struct Token {
  bool tab = false;
  std::string_view text;  // a word: no space, TAB or LF
  const Run* run = nullptr;
};

struct Word {
  std::string_view text;
  const Run* run = nullptr;
  float x = 0;  // from the left margin
  float width = 0;
};

struct Line {
  std::vector<Word> words;
};

struct Geometry {
  float size = 12;
  float margin = 0;
  float usable = 0;
  float line_height = 0;
  float space = 0;
  float bold_colon_space = 0;  // ": " in the Bold face, points
};

float points(std::uint64_t units, float size) { return static_cast<float>(units) * size / 2048.0f; }

// The segments (text between line feeds) of a paragraph, as tokens.
std::vector<std::vector<Token>> tokens_of(const LayoutParagraph& paragraph, const std::vector<std::string>& texts,
                                          std::size_t first_text) {
  std::vector<std::vector<Token>> segments(1);
  for (std::size_t r = 0; r < paragraph.runs.size(); ++r) {
    const Run* run = &paragraph.runs[r];
    const std::string_view text = texts[first_text + r];
    std::size_t line_start = 0;
    while (true) {
      const std::size_t lf = text.find('\n', line_start);
      const std::string_view piece = text.substr(line_start, lf == std::string_view::npos ? lf : lf - line_start);
      std::size_t tab_start = 0;
      for (bool first = true;; first = false) {
        const std::size_t tab = piece.find('\t', tab_start);
        const std::string_view part = piece.substr(tab_start, tab == std::string_view::npos ? tab : tab - tab_start);
        if (!first) segments.back().push_back({true, {}, run});
        std::size_t word_start = 0;
        while (word_start <= part.size()) {
          const std::size_t sp = part.find(' ', word_start);
          const std::size_t end = sp == std::string_view::npos ? part.size() : sp;
          if (end > word_start) segments.back().push_back({false, part.substr(word_start, end - word_start), run});
          word_start = end + 1;
        }
        if (tab == std::string_view::npos) break;
        tab_start = tab + 1;
      }
      if (lf == std::string_view::npos) break;
      segments.emplace_back();
      line_start = lf + 1;
    }
  }
  return segments;
}

// Places the words of one segment into finished, aligned lines.
void place_segment(const std::vector<Token>& tokens, float start, float tab_step, float indent, Alignment align,
                   const Geometry& g, FT_Face regular, FT_Face bold, std::vector<Line>& out) {
  struct Entry {
    bool tab = false;
    Word word;
  };
  std::vector<std::vector<Entry>> lines(1);
  float x = start;
  for (const Token& token : tokens) {
    auto& line = lines.back();
    if (token.tab) {
      x = x < tab_step ? tab_step : x + g.space;
      line.push_back({true, {}});
      continue;
    }
    const float width = points(width_in(token.run->bold ? bold : regular, token.text), g.size);
    if (!line.empty() && !line.back().tab) x += g.space;
    if (x + width > g.usable && !line.empty()) {
      lines.push_back({{false, {token.text, token.run, indent, width}}});
      x = indent + width;
    } else {
      line.push_back({false, {token.text, token.run, x, width}});
      x += width;
    }
  }
  for (std::size_t n = 0; n < lines.size(); ++n) {
    Line finished;
    for (const Entry& e : lines[n])
      if (!e.tab) finished.words.push_back(e.word);
    const float line_width = finished.words.empty() ? 0.0f : finished.words.back().x + finished.words.back().width;
    const float spare = g.usable - line_width;
    const std::size_t count = finished.words.size();
    for (std::size_t k = 0; k < count; ++k) {
      Word& word = finished.words[k];
      switch (align) {
        case Alignment::right: word.x += spare; break;
        case Alignment::center: word.x += spare * 0.5f; break;
        case Alignment::justify:
          if (n + 1 < lines.size() && count >= 2)
            word.x += static_cast<float>(k) * spare / static_cast<float>(count - 1);
          break;
        case Alignment::left: break;
      }
    }
    out.push_back(std::move(finished));
  }
}

// --- Drawing -----------------------------------------------------------------------

class Painter {
 public:
  Painter(cairo_t* cr, float size, cairo_font_face_t* regular, cairo_font_face_t* bold)
      : cr_(cr), size_(size), faces_{regular, bold}, buffer_(hb_buffer_create()) {
    fonts_[0] = hb_font_of(PdfFont::regular);
    fonts_[1] = hb_font_of(PdfFont::bold);
    cairo_set_font_size(cr_, size_);
  }

  void word(const Word& w, float x, float y, std::optional<float> underline_end) {
    if (underline_end) {
      cairo_move_to(cr_, x, y + 0.1f * size_);
      cairo_line_to(cr_, *underline_end, y + 0.1f * size_);
      cairo_line_to(cr_, *underline_end, y + 0.15f * size_);
      cairo_line_to(cr_, x, y + 0.15f * size_);
      cairo_close_path(cr_);
      cairo_fill(cr_);
    }
    if (w.run->italic) {
      cairo_save(cr_);
      cairo_matrix_t shear;
      cairo_matrix_init(&shear, 1, 0, -0.2, 1, 0.2f * y, 0);
      cairo_transform(cr_, &shear);
    }
    text(w.text, w.run->bold ? 1 : 0, x, y);
    if (w.run->italic) cairo_restore(cr_);
  }

 private:
  // Shapes the word and draws its glyphs with the text and clusters, so that
  // text extraction gives the characters back.
  void text(std::string_view s, int face, float x, float y) {
    hb_buffer_t* b = buffer_.get();
    hb_buffer_clear_contents(b);
    hb_buffer_add_utf8(b, s.data(), static_cast<int>(s.size()), 0, static_cast<int>(s.size()));
    hb_buffer_set_language(b, hb_language_from_string("tr", -1));
    hb_buffer_guess_segment_properties(b);
    hb_shape(fonts_[face].get(), b, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
    if (count == 0) return;
    const double k = static_cast<double>(size_) / static_cast<double>(hb_face_get_upem(hb_font_get_face(fonts_[face].get())));

    glyphs_.clear();
    double pen = 0;
    for (unsigned i = 0; i < count; ++i) {
      glyphs_.push_back({info[i].codepoint, x + (pen + pos[i].x_offset) * k, y - pos[i].y_offset * k});
      pen += pos[i].x_advance;
    }
    // Clusters in glyph order; each covers the bytes from its start to the next
    // larger cluster start (glyphs run backwards through the text when RTL).
    starts_.clear();
    for (unsigned i = 0; i < count; ++i) {
      if (i == 0 || info[i].cluster != info[i - 1].cluster) starts_.push_back({info[i].cluster, 0});
      ++starts_.back().second;
    }
    clusters_.clear();
    for (const auto& [start, glyphs] : starts_) {
      unsigned end = static_cast<unsigned>(s.size());
      for (const auto& other : starts_)
        if (other.first > start && other.first < end) end = other.first;
      clusters_.push_back({static_cast<int>(end - start), static_cast<int>(glyphs)});
    }
    const bool backward = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(b));
    cairo_set_font_face(cr_, faces_[face]);
    cairo_set_font_size(cr_, size_);
    cairo_show_text_glyphs(cr_, s.data(), static_cast<int>(s.size()), glyphs_.data(), static_cast<int>(glyphs_.size()),
                           clusters_.data(), static_cast<int>(clusters_.size()),
                           backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t{});
  }

  cairo_t* cr_;
  float size_;
  cairo_font_face_t* faces_[2];
  std::unique_ptr<hb_font_t, HbFontDeleter> fonts_[2];
  std::unique_ptr<hb_buffer_t, HbBufferDeleter> buffer_;
  std::vector<cairo_glyph_t> glyphs_;
  std::vector<std::pair<unsigned, unsigned>> starts_;  // cluster start, glyph count
  std::vector<cairo_text_cluster_t> clusters_;
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

}  // namespace

Result<std::uint64_t> text_width(std::string_view text, PdfFont font) {
  auto face = measuring_face(font);
  if (!face) return fail(face.error());
  return width_in(face->get(), text);
}

Result<std::string> write_petition_pdf(const Petition& petition) {
  CairoFacePtr regular_face = cairo_face(PdfFont::regular);
  CairoFacePtr bold_face = regular_face ? cairo_face(PdfFont::bold) : nullptr;
  if (!regular_face || !bold_face) return fail(std::string(kPdfFontUnloadable));

  std::string out;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_pdf_surface_create_for_stream(append_bytes, &out, kPdfPageWidth, kPdfPageHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return fail(fmt::format(kPdfNotWritten, cairo_status_to_string(cairo_surface_status(surface.get()))));

  auto regular = measuring_face(PdfFont::regular);
  if (!regular) return fail(regular.error());
  auto bold = measuring_face(PdfFont::bold);
  if (!bold) return fail(bold.error());

  const Format& f = petition.format;
  Geometry g;
  g.size = f.size;
  g.margin = f.margin_cm * 72.0f / 2.54f;
  g.usable = kPdfPageWidth - 2.0f * g.margin;
  g.line_height = f.size * 1.15f * f.line_spacing;
  g.space = points(width_in(regular->get(), " "), g.size);
  g.bold_colon_space = points(width_in(bold->get(), ": "), g.size);

  const std::vector<LayoutParagraph> paragraphs = layout_paragraphs(petition.paragraphs, true);
  // Run texts as valid UTF-8, which Cairo requires of the text it is given.
  std::vector<std::string> texts;
  for (const auto& p : paragraphs)
    for (const auto& r : p.runs) texts.push_back(lossy_utf8(r.text));

  std::vector<Line> lines;
  std::size_t first_text = 0;
  for (const auto& p : paragraphs) {
    const float tab_step = p.one_cm_tabs ? 28.346457f : 113.385826f;
    const float indent = p.has_tab ? g.bold_colon_space + tab_step : 0.0f;
    const auto segments = tokens_of(p, texts, first_text);
    first_text += p.runs.size();
    for (std::size_t s = 0; s < segments.size(); ++s)
      place_segment(segments[s], s == 0 ? 0.0f : indent, tab_step, indent, p.align, g, regular->get(), bold->get(),
                    lines);
  }

  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  Painter painter(cr.get(), g.size, regular_face.get(), bold_face.get());
  bool page_open = false;
  float y = kPdfPageHeight;
  for (const Line& line : lines) {
    y += g.line_height;
    if (y > kPdfPageHeight - g.margin) {
      if (page_open) cairo_show_page(cr.get());
      cairo_pdf_surface_set_size(surface.get(), kPdfPageWidth, kPdfPageHeight);
      if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail(std::string(kPdfBadPageSize));
      page_open = true;
      y = g.margin + g.line_height;
    }
    const float baseline = y - 0.25f * g.line_height;
    for (std::size_t k = 0; k < line.words.size(); ++k) {
      const Word& w = line.words[k];
      const float x = w.x + g.margin;
      std::optional<float> underline_end;
      if (w.run->underline) {
        const bool next_underlined = k + 1 < line.words.size() && line.words[k + 1].run->underline;
        underline_end = next_underlined ? line.words[k + 1].x + g.margin : x + w.width;
      }
      painter.word(w, x, baseline, underline_end);
    }
  }
  if (page_open) cairo_show_page(cr.get());

  const cairo_status_t drawn = cairo_status(cr.get());
  cr.reset();
  cairo_surface_finish(surface.get());
  cairo_status_t status = cairo_surface_status(surface.get());
  if (status == CAIRO_STATUS_SUCCESS) status = drawn;
  if (status != CAIRO_STATUS_SUCCESS) return fail(fmt::format(kPdfNotWritten, cairo_status_to_string(status)));
  return out;
}

}  // namespace zelvo::petition
