#include "petition/pdf.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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

// One styled piece of a word: a word is every stretch of text between spaces,
// TABs and line feeds, so where two runs touch, their touching pieces make one
// word of several parts, each measured and drawn in its own style.
struct Part {
  std::string_view text;
  const Run* run = nullptr;
  float width = 0;  // points, in the part's own face
};

struct Token {
  bool tab = false;
  std::uint32_t first = 0;  // a word: parts [first, first + count)
  std::uint32_t count = 0;
};

struct Word {
  std::uint32_t first = 0;  // its parts, one after another from the word's start
  std::uint32_t count = 0;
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

// The grapheme clusters of a text, found by ICU's character break iterator; a
// word too wide for a line is cut only between them.
class Graphemes {
 public:
  Graphemes() = default;
  Graphemes(const Graphemes&) = delete;
  Graphemes& operator=(const Graphemes&) = delete;
  ~Graphemes() {
    if (iterator_) ubrk_close(iterator_);
    utext_close(&text_);
  }

  // The byte offsets that end the clusters of the text, in order; the last is
  // the text's size.
  const std::vector<std::size_t>& ends(std::string_view text) {
    ends_.clear();
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator_) iterator_ = ubrk_open(UBRK_CHARACTER, "tr", nullptr, 0, &status);
    if (U_SUCCESS(status) && text.size() <= static_cast<std::size_t>(INT32_MAX)) {
      utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status);
      ubrk_setUText(iterator_, &text_, &status);
    } else if (U_SUCCESS(status)) {
      status = U_INDEX_OUTOFBOUNDS_ERROR;
    }
    if (U_SUCCESS(status)) {
      ubrk_first(iterator_);
      for (std::int32_t b = ubrk_next(iterator_); b != UBRK_DONE; b = ubrk_next(iterator_))
        ends_.push_back(static_cast<std::size_t>(b));
    } else {
      // Without ICU, whole characters still keep every letter intact.
      for (std::size_t at = 0; at < text.size();) {
        decode_utf8(text, at);
        ends_.push_back(at);
      }
    }
    return ends_;
  }

 private:
  UBreakIterator* iterator_ = nullptr;
  UText text_ = UTEXT_INITIALIZER;
  std::vector<std::size_t> ends_;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

struct Measure {
  const Geometry& g;
  FT_Face regular;
  FT_Face bold;
  Graphemes graphemes;
  // Widths in font units by face and text: a petition repeats its words.
  mutable TextMap<std::uint64_t> widths[2];

  FT_Face face(const Run& run) const { return run.bold ? bold : regular; }
  std::uint64_t units(std::string_view text, const Run& run) const {
    auto& cache = widths[run.bold ? 1 : 0];
    if (auto it = cache.find(text); it != cache.end()) return it->second;
    const std::uint64_t w = width_in(face(run), text);
    cache.emplace(std::string(text), w);
    return w;
  }
  float width(std::string_view text, const Run& run) const { return points(units(text, run), g.size); }
};

// The segments (text between line feeds) of a paragraph, as tokens; the parts of
// their words are appended to `parts`.
std::vector<std::vector<Token>> tokens_of(const LayoutParagraph& paragraph, const std::vector<std::string>& texts,
                                          std::size_t first_text, const Measure& measure, std::vector<Part>& parts) {
  std::vector<std::vector<Token>> segments(1);
  std::optional<std::uint32_t> word;  // the first part of the word being gathered
  const auto end_word = [&] {
    if (!word) return;
    segments.back().push_back({false, *word, static_cast<std::uint32_t>(parts.size() - *word)});
    word.reset();
  };
  for (std::size_t r = 0; r < paragraph.runs.size(); ++r) {
    const Run* run = &paragraph.runs[r];
    const std::string_view text = texts[first_text + r];
    for (std::size_t at = 0; at < text.size();) {
      switch (text[at]) {
        case '\n':
          end_word();
          segments.emplace_back();
          ++at;
          continue;
        case '\t':
          end_word();
          segments.back().push_back({true, 0, 0});
          ++at;
          continue;
        case ' ':
          end_word();
          ++at;
          continue;
        default: break;
      }
      std::size_t end = text.find_first_of(" \t\n", at);
      if (end == std::string_view::npos) end = text.size();
      if (!word) word = static_cast<std::uint32_t>(parts.size());
      const std::string_view piece = text.substr(at, end - at);
      parts.push_back({piece, run, measure.width(piece, *run)});
      at = end;
    }
  }
  end_word();
  return segments;
}

// Places the words of one segment into finished, aligned lines. A word wider
// than a whole line is cut between grapheme clusters over as many lines as it
// needs; its pieces are appended to `parts`.
void place_segment(const std::vector<Token>& tokens, float start, float tab_step, float indent, Alignment align,
                   Measure& measure, std::vector<Part>& parts, std::vector<Line>& out) {
  const Geometry& g = measure.g;
  struct Entry {
    bool tab = false;
    Word word;
  };
  std::vector<std::vector<Entry>> lines(1);
  float x = start;
  for (const Token& token : tokens) {
    if (token.tab) {
      x = x < tab_step ? tab_step : x + g.space;
      lines.back().push_back({true, {}});
      continue;
    }
    float width = 0;
    for (std::uint32_t p = token.first; p < token.first + token.count; ++p) width += parts[p].width;
    if (!lines.back().empty() && !lines.back().back().tab) x += g.space;
    if (x + width > g.usable && !lines.back().empty()) {
      lines.emplace_back();
      x = indent;
    }
    if (x + width <= g.usable) {
      lines.back().push_back({false, {token.first, token.count, x, width}});
      x += width;
      continue;
    }
    // Too wide even for a line of its own: fill the line with as many whole
    // clusters as fit (at least one), carry the rest to the next line.
    std::uint32_t p = token.first;
    const std::uint32_t end = token.first + token.count;
    std::size_t offset = 0;  // into parts[p].text
    while (p < end) {
      const float room = g.usable - x;
      const auto first = static_cast<std::uint32_t>(parts.size());
      float used = 0;
      while (p < end) {
        const Part part = parts[p];
        const std::string_view rest = part.text.substr(offset);
        const float rest_width = offset == 0 ? part.width : measure.width(rest, *part.run);
        if (used + rest_width <= room) {
          parts.push_back({rest, part.run, rest_width});
          used += rest_width;
          ++p;
          offset = 0;
          continue;
        }
        std::size_t cut = 0;
        std::uint64_t units = 0;
        for (const std::size_t e : measure.graphemes.ends(rest)) {
          const std::uint64_t more = units + measure.units(rest.substr(cut, e - cut), *part.run);
          const bool nothing_yet = parts.size() == first && cut == 0;
          if (used + points(more, g.size) > room && !nothing_yet) break;
          units = more;
          cut = e;
        }
        if (cut > 0) {
          parts.push_back({rest.substr(0, cut), part.run, points(units, g.size)});
          used += parts.back().width;
          offset += cut;
          if (offset == part.text.size()) {
            ++p;
            offset = 0;
          }
        }
        break;
      }
      lines.back().push_back({false, {first, static_cast<std::uint32_t>(parts.size() - first), x, used}});
      x += used;
      if (p < end) {
        lines.emplace_back();
        x = indent;
      }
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

// A text shaped once per face: its glyphs in font units and the clusters
// that give the text back.
struct Shaped {
  struct Glyph {
    unsigned index = 0;
    double x = 0;  // from the text's start: pen plus offset
    double y = 0;  // the vertical offset
  };
  std::vector<Glyph> glyphs;
  std::vector<cairo_text_cluster_t> clusters;
  double advance = 0;
  bool backward = false;
};

class Painter {
 public:
  Painter(cairo_t* cr, float size, cairo_font_face_t* regular, cairo_font_face_t* bold)
      : cr_(cr), size_(size), faces_{regular, bold}, buffer_(hb_buffer_create()) {
    fonts_[0] = hb_font_of(PdfFont::regular);
    fonts_[1] = hb_font_of(PdfFont::bold);
    for (int f = 0; f < 2; ++f)
      scale_[f] = static_cast<double>(size_) / static_cast<double>(hb_face_get_upem(hb_font_get_face(fonts_[f].get())));
    cairo_set_font_size(cr_, size_);
  }

  // Draws the words of one line with their baseline at y; the words' x are
  // measured from `left`. The parts of a word follow one another by their shaped
  // advances. An underline runs under every underlined part, and on through the
  // space to the next word when that word starts underlined. Parts in the same
  // face and slant go out as one glyph run for the whole line.
  void line(const std::vector<Word>& words, const std::vector<Part>& parts, float left, float y) {
    bool underlining = false;
    float underline_from = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const Word& w = words[k];
      const float x = left + w.x;
      float at = x;
      for (std::uint32_t p = w.first; p < w.first + w.count; ++p) {
        const Part& part = parts[p];
        if (part.run->underline && !underlining) {
          underlining = true;
          underline_from = at;
        } else if (!part.run->underline && underlining) {
          rule(underline_from, at, y);
          underlining = false;
        }
        at += add(part, at, y);
      }
      if (!underlining) continue;
      const bool next_underlined = k + 1 < words.size() && parts[words[k + 1].first].run->underline;
      if (next_underlined) continue;
      rule(underline_from, x + w.width, y);
      underlining = false;
    }
    flush();
  }

 private:
  // A filled band from 0.1 to 0.15 × size below the baseline, drawn after
  // the glyphs before it (a fill ends the PDF text object, and where text
  // objects end decides how a reader places the glyphs after them).
  void rule(float from, float to, float y) {
    flush();
    cairo_move_to(cr_, from, y + 0.1f * size_);
    cairo_line_to(cr_, to, y + 0.1f * size_);
    cairo_line_to(cr_, to, y + 0.15f * size_);
    cairo_line_to(cr_, from, y + 0.15f * size_);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  }

  // The text shaped in the face, from the cache of this call.
  const Shaped& shaped(std::string_view s, int face) {
    auto& cache = cache_[face];
    if (auto it = cache.find(s); it != cache.end()) return it->second;
    hb_buffer_t* b = buffer_.get();
    hb_buffer_clear_contents(b);
    hb_buffer_add_utf8(b, s.data(), static_cast<int>(s.size()), 0, static_cast<int>(s.size()));
    hb_buffer_set_language(b, language_);
    hb_buffer_guess_segment_properties(b);
    hb_shape(fonts_[face].get(), b, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);

    Shaped out;
    out.backward = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(b));
    double pen = 0;
    for (unsigned i = 0; i < count; ++i) {
      out.glyphs.push_back({info[i].codepoint, pen + pos[i].x_offset, static_cast<double>(pos[i].y_offset)});
      pen += pos[i].x_advance;
    }
    out.advance = pen;
    // Clusters in glyph order; each covers the bytes from its start to the next
    // larger cluster start (glyphs run backwards through the text when RTL).
    std::vector<std::pair<unsigned, unsigned>> starts;  // cluster start, glyph count
    for (unsigned i = 0; i < count; ++i) {
      if (i == 0 || info[i].cluster != info[i - 1].cluster) starts.push_back({info[i].cluster, 0});
      ++starts.back().second;
    }
    for (const auto& [start, glyphs] : starts) {
      unsigned end = static_cast<unsigned>(s.size());
      for (const auto& other : starts)
        if (other.first > start && other.first < end) end = other.first;
      out.clusters.push_back({static_cast<int>(end - start), static_cast<int>(glyphs)});
    }
    return cache.emplace(std::string(s), std::move(out)).first->second;
  }

  // Adds one part to the line's glyph run at x, sheared about its baseline
  // when italic; its shaped advance in points.
  float add(const Part& part, float x, float y) {
    const int face = part.run->bold ? 1 : 0;
    const Shaped& shape = shaped(part.text, face);
    if (shape.glyphs.empty()) return 0;
    const double k = scale_[face];
    if (pending_ && (face_ != face || italic_ != part.run->italic || backward_ || shape.backward)) flush();
    face_ = face;
    italic_ = part.run->italic;
    backward_ = shape.backward;
    pending_ = true;
    y_ = y;
    for (const Shaped::Glyph& g : shape.glyphs) glyphs_.push_back({g.index, x + g.x * k, y - g.y * k});
    text_.append(part.text);
    clusters_.insert(clusters_.end(), shape.clusters.begin(), shape.clusters.end());
    return static_cast<float>(shape.advance * k);
  }

  // Draws the glyph run gathered so far with its text and clusters, so that
  // text extraction gives the characters back.
  void flush() {
    if (!pending_) return;
    if (italic_) {
      cairo_save(cr_);
      cairo_matrix_t shear;
      cairo_matrix_init(&shear, 1, 0, -0.2, 1, 0.2f * y_, 0);
      cairo_transform(cr_, &shear);
    }
    cairo_set_font_face(cr_, faces_[face_]);
    cairo_set_font_size(cr_, size_);
    cairo_show_text_glyphs(cr_, text_.data(), static_cast<int>(text_.size()), glyphs_.data(),
                           static_cast<int>(glyphs_.size()), clusters_.data(), static_cast<int>(clusters_.size()),
                           backward_ ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t{});
    if (italic_) cairo_restore(cr_);
    glyphs_.clear();
    text_.clear();
    clusters_.clear();
    pending_ = false;
  }

  cairo_t* cr_;
  float size_;
  cairo_font_face_t* faces_[2];
  std::unique_ptr<hb_font_t, HbFontDeleter> fonts_[2];
  double scale_[2] = {1, 1};
  std::unique_ptr<hb_buffer_t, HbBufferDeleter> buffer_;
  hb_language_t language_ = hb_language_from_string("tr", -1);
  TextMap<Shaped> cache_[2];
  // The glyph run being gathered.
  bool pending_ = false;
  int face_ = 0;
  bool italic_ = false;
  bool backward_ = false;
  float y_ = 0;
  std::vector<cairo_glyph_t> glyphs_;
  std::string text_;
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

  Measure measure{g, regular->get(), bold->get(), {}, {}};
  std::vector<Part> parts;
  std::vector<Line> lines;
  std::size_t first_text = 0;
  for (const auto& p : paragraphs) {
    const float tab_step = p.one_cm_tabs ? 28.346457f : 113.385826f;
    const float indent = p.has_tab ? g.bold_colon_space + tab_step : 0.0f;
    const auto segments = tokens_of(p, texts, first_text, measure, parts);
    first_text += p.runs.size();
    for (std::size_t s = 0; s < segments.size(); ++s)
      place_segment(segments[s], s == 0 ? 0.0f : indent, tab_step, indent, p.align, measure, parts, lines);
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
    painter.line(line.words, parts, g.margin, y - 0.25f * g.line_height);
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
