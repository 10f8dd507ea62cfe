#include "petition/pdf.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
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

// One library for the process, made on first use and kept: faces are made
// afresh on every call, and FreeType asks that face creation and release on
// one library be serialised.
struct FtLibrary {
  FT_Library library = nullptr;
  FT_Error error = 0;
  std::mutex mutex;
};

FtLibrary& ft() {
  static FtLibrary* const shared = [] {
    auto* l = new FtLibrary;  // never freed: calls may still run on other threads during exit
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

std::string ft_error_text(FT_Error error) {
  if (const char* s = FT_Error_String(error)) return s;
  return fmt::format("FreeType hatası {:#04x}", static_cast<unsigned>(error));
}

// A face checked for what layout needs: a Unicode character map and horizontal metrics.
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

// --- HarfBuzz shaping on the same bytes ------------------------------------------

struct HbFontDeleter {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct HbBufferDeleter {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
struct HbFaceDeleter {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct HbBlobDeleter {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct HbSubsetInputDeleter {
  void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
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

// The three faces by index: Liberation Serif Regular and Bold, and the
// fallback that draws what they lack.
constexpr int kRegularFace = 0, kBoldFace = 1, kFallbackFace = 2, kFaces = 3;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// A text shaped once per face: its glyphs in font units and the clusters
// that give the text back.
struct Shaped {
  struct Glyph {
    unsigned index = 0;
    double x = 0;  // from the text's start: pen plus offset
    double y = 0;  // the vertical offset
  };
  struct Cluster {
    std::uint32_t from = 0, size = 0;  // bytes of the text
    std::uint32_t glyphs = 0;          // how many glyphs, in glyph order
  };
  std::vector<Glyph> glyphs;
  std::vector<Cluster> clusters;  // in glyph order
  double advance = 0;
  bool backward = false;
};

// Shapes texts in the three faces, each text once per face and call. Layout
// measures with these advances and drawing places the same glyphs, so a word
// takes on the page exactly the room it was given.
class Shaper {
 public:
  Shaper() : buffer_(hb_buffer_create()) {
    for (int f = 0; f < kFaces; ++f) {
      fonts_[f] = hb_font_of(static_cast<PdfFont>(f));
      upem_[f] = hb_face_get_upem(hb_font_get_face(fonts_[f].get()));
    }
  }

  bool loaded() const {
    for (const auto& f : fonts_)
      if (hb_face_get_glyph_count(hb_font_get_face(f.get())) == 0) return false;
    return true;
  }

  hb_font_t* font(int face) const { return fonts_[face].get(); }
  double upem(int face) const { return upem_[face]; }

  // Whether the face's character map has the character.
  bool covers(int face, char32_t c) const {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(fonts_[face].get(), c, &glyph) != 0;
  }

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
    for (unsigned i = 0; i < count; ++i) {
      if (i == 0 || info[i].cluster != info[i - 1].cluster) out.clusters.push_back({info[i].cluster, 0, 0});
      ++out.clusters.back().glyphs;
    }
    std::vector<std::uint32_t> starts;
    starts.reserve(out.clusters.size());
    for (const auto& c : out.clusters) starts.push_back(c.from);
    std::sort(starts.begin(), starts.end());
    for (auto& c : out.clusters) {
      const auto next = std::upper_bound(starts.begin(), starts.end(), c.from);
      c.size = (next == starts.end() ? static_cast<std::uint32_t>(s.size()) : *next) - c.from;
    }
    return cache.emplace(std::string(s), std::move(out)).first->second;
  }

 private:
  std::unique_ptr<hb_font_t, HbFontDeleter> fonts_[kFaces];
  double upem_[kFaces] = {2048, 2048, 2048};
  std::unique_ptr<hb_buffer_t, HbBufferDeleter> buffer_;
  hb_language_t language_ = hb_language_from_string("tr", -1);
  TextMap<Shaped> cache_[kFaces];
};

// --- Layout ------------------------------------------------------------------------

// One styled piece of a word: a word is every stretch of text between spaces,
// TABs and line feeds, so where two runs touch, their touching pieces make one
// word of several parts, each measured and drawn in its own style.
struct Part {
  std::string_view text;
  const Run* run = nullptr;
  int face = kRegularFace;  // the run's face, or the fallback for characters it lacks
  float width = 0;          // points, in that face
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

// Characters that draw nothing (joiners, variation selectors, ...): a face
// need not have them for a cluster to be its.
bool default_ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

struct Measure {
  const Geometry& g;
  Shaper& shaper;
  Graphemes graphemes;

  // The shaped advance in the face, in points.
  float width(std::string_view text, int face) const {
    return static_cast<float>(shaper.shaped(text, face).advance * g.size / shaper.upem(face));
  }

  bool covers_all(std::string_view text, int face) const {
    for (std::size_t at = 0; at < text.size();) {
      const char32_t c = decode_utf8(text, at);
      if (!shaper.covers(face, c) && !default_ignorable(c)) return false;
    }
    return true;
  }

  // The face a grapheme cluster is drawn in: the run's own when it has every
  // character, else the fallback, whose missing-glyph box (a drawn box, where
  // Liberation Serif's is blank) stands for what neither has.
  int face_of(std::string_view cluster, int own) const { return covers_all(cluster, own) ? own : kFallbackFace; }

  // Appends the piece of a run's text as parts, one for each stretch of
  // clusters drawn in one face.
  void add_parts(std::string_view piece, const Run* run, std::vector<Part>& parts) {
    const int own = run->bold ? kBoldFace : kRegularFace;
    if (covers_all(piece, own)) {
      parts.push_back({piece, run, own, width(piece, own)});
      return;
    }
    const std::vector<std::size_t> ends = graphemes.ends(piece);
    std::size_t from = 0, cluster = 0;
    int face = -1;
    for (const std::size_t e : ends) {
      const int f = face_of(piece.substr(cluster, e - cluster), own);
      if (face >= 0 && f != face) {
        parts.push_back({piece.substr(from, cluster - from), run, face, width(piece.substr(from, cluster - from), face)});
        from = cluster;
      }
      face = f;
      cluster = e;
    }
    if (from < piece.size()) parts.push_back({piece.substr(from), run, face, width(piece.substr(from), face)});
  }
};

// The segments (text between line feeds) of a paragraph, as tokens; the parts of
// their words are appended to `parts`.
std::vector<std::vector<Token>> tokens_of(const LayoutParagraph& paragraph, const std::vector<std::string>& texts,
                                          std::size_t first_text, Measure& measure, std::vector<Part>& parts) {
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
      measure.add_parts(text.substr(at, end - at), run, parts);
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
        const float rest_width = offset == 0 ? part.width : measure.width(rest, part.face);
        if (used + rest_width <= room) {
          parts.push_back({rest, part.run, part.face, rest_width});
          used += rest_width;
          ++p;
          offset = 0;
          continue;
        }
        // Clusters by their own widths, then the stretch measured whole as it
        // is drawn (kerned), giving back clusters while that does not fit.
        const std::vector<std::size_t> ends = measure.graphemes.ends(rest);
        const bool nothing_yet = parts.size() == first;
        std::size_t fit = 0;  // clusters taken
        float sum = 0;
        for (std::size_t k = 0, cut = 0; k < ends.size(); cut = ends[k], ++k) {
          sum += measure.width(rest.substr(cut, ends[k] - cut), part.face);
          if (used + sum > room && !(nothing_yet && k == 0)) break;
          fit = k + 1;
        }
        float stretch = fit ? measure.width(rest.substr(0, ends[fit - 1]), part.face) : 0;
        while (fit > (nothing_yet ? 1u : 0u) && used + stretch > room) {
          --fit;
          stretch = fit ? measure.width(rest.substr(0, ends[fit - 1]), part.face) : 0;
        }
        const std::size_t cut = fit ? ends[fit - 1] : 0;
        if (cut > 0) {
          parts.push_back({rest.substr(0, cut), part.run, part.face, stretch});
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

// --- PDF syntax ------------------------------------------------------------------

// Appends a number with at most three decimals, no trailing zeros, no exponent.
void number(std::string& out, double v) {
  long long milli = std::llround(v * 1000.0);
  if (milli < 0) {
    out += '-';
    milli = -milli;
  }
  const fmt::format_int whole(milli / 1000);
  out.append(whole.data(), whole.size());
  if (long long rest = milli % 1000; rest != 0) {
    char digits[4] = {'.', 0, 0, 0};
    int n = 1;
    for (long long d = 100; d > 0 && rest != 0; d /= 10, ++n) {
      digits[n] = static_cast<char>('0' + rest / d);
      rest %= d;
    }
    out.append(digits, static_cast<std::size_t>(n));
  }
}

constexpr char kHex[] = "0123456789ABCDEF";

void hex4(std::string& out, unsigned v) {
  const char d[4] = {kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
  out.append(d, 4);
}

// A glyph's two-byte code (its index) inside a literal string: the bytes as
// they are but for the three that need a backslash and a carriage return,
// which a reader would take for a line end.
void glyph_code(std::string& out, unsigned glyph) {
  for (const unsigned char b : {static_cast<unsigned char>(glyph >> 8), static_cast<unsigned char>(glyph & 0xFF)}) {
    switch (b) {
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      default: out += static_cast<char>(b);
    }
  }
}

// The text as UTF-16BE hex digits, the form of a PDF text string and of a
// character map's destination.
void utf16_hex(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = decode_utf8(text, at);
    if (c >= 0x10000) {
      hex4(out, 0xD800 + ((c - 0x10000) >> 10));
      hex4(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      hex4(out, c);
    }
  }
}

// Deflated bytes (zlib format, as /FlateDecode reads them).
Result<std::string> deflated(std::string_view data) {
  z_stream z{};
  // Level 3: on a 20-page petition the file is 6 % larger than at level 6
  // (49 KB against 46 KB) and compressing takes half the time (2 ms against 4).
  if (deflateInit(&z, 3) != Z_OK) return fail(fmt::format(kPdfNotWritten, "sıkıştırma başlatılamadı"));
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return fail(fmt::format(kPdfNotWritten, "sıkıştırma tamamlanamadı"));
  return out;
}

// The file being written: its bytes and where each object starts. Objects go
// out in any order; the cross-reference table at the end puts them in order.
class PdfFile {
 public:
  PdfFile() { out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"; }

  int reserve() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size());
  }

  // Starts object `n`; the caller writes its body and calls end().
  std::string& begin(int n) {
    offsets_[static_cast<std::size_t>(n - 1)] = out_.size();
    fmt::format_to(std::back_inserter(out_), "{} 0 obj\n", n);
    return out_;
  }
  void end() { out_ += "\nendobj\n"; }

  void object(int n, std::string_view body) {
    begin(n) += body;
    end();
  }

  // A Flate-compressed stream; `extra` adds entries to its dictionary.
  Result<void> stream(int n, std::string_view data, std::string_view extra = {}) {
    auto packed = deflated(data);
    if (!packed) return fail(packed.error());
    std::string& o = begin(n);
    fmt::format_to(std::back_inserter(o), "<< /Length {} /Filter /FlateDecode{} >>\nstream\n", packed->size(), extra);
    o += *packed;
    o += "\nendstream";
    end();
    return {};
  }

  // The cross-reference table and the trailer; every reserved object must be written.
  std::string finish(int root, int info) {
    const std::size_t xref = out_.size();
    fmt::format_to(std::back_inserter(out_), "xref\n0 {}\n0000000000 65535 f \n", offsets_.size() + 1);
    for (const std::size_t at : offsets_) fmt::format_to(std::back_inserter(out_), "{:010} 00000 n \n", at);
    // The file's identifier from its own bytes: the same petition gives the same one.
    std::uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    for (const unsigned char c : out_) {
      h1 = (h1 ^ c) * 0x100000001b3ull;
      h2 = (h2 + c) * 0x9E3779B97F4A7C15ull;
    }
    fmt::format_to(std::back_inserter(out_),
                   "trailer\n<< /Size {} /Root {} 0 R /Info {} 0 R /ID [<{:016X}{:016X}> <{:016X}{:016X}>] >>\n"
                   "startxref\n{}\n%%EOF\n",
                   offsets_.size() + 1, root, info, h1, h2, h1, h2, xref);
    return std::move(out_);
  }

 private:
  std::string out_;
  std::vector<std::size_t> offsets_;
};

// --- Fonts -------------------------------------------------------------------------

// What the pages used of one face: its glyphs, their widths as written in the
// font's /W array, and the text each glyph gives back to a reader.
struct FaceUse {
  hb_font_t* font = nullptr;
  std::vector<double> widths;         // by glyph, thousandths of the em, as written
  std::vector<std::string> unicode;   // by glyph; empty: not in the character map
  std::vector<unsigned char> used;    // by glyph
  bool any = false;
  int object = 0;  // the Type0 font

  explicit FaceUse(hb_font_t* f) : font(f) {
    const unsigned count = hb_face_get_glyph_count(hb_font_get_face(f));
    const double upem = hb_face_get_upem(hb_font_get_face(f));
    widths.resize(count);
    for (unsigned g = 0; g < count; ++g)
      widths[g] = std::round(static_cast<double>(hb_font_get_glyph_h_advance(f, g)) * 1e6 / upem) / 1000.0;
    unicode.resize(count);
    used.resize(count);
  }

  double width(unsigned glyph) const { return glyph < widths.size() ? widths[glyph] : 0.0; }
};

std::int16_t be16(const char* p) {
  return static_cast<std::int16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

// A 16-bit signed value at `offset` of a table of the face, or 0.
int table_value(hb_face_t* face, hb_tag_t tag, unsigned offset) {
  std::unique_ptr<hb_blob_t, HbBlobDeleter> blob(hb_face_reference_table(face, tag));
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob.get(), &length);
  return data && offset + 2 <= length ? be16(data + offset) : 0;
}

// Writes the used face as a Type0 font over a CIDFontType2 subset (glyph
// indices kept, so a glyph's code is its index; hinting kept, so that readers
// that hint draw the letters as crisply as from the whole font), with its
// widths, descriptor and a character map for text extraction.
// How each face is named and described in the file.
struct FaceName {
  std::string_view name, family;
  bool bold = false, serif = false;
};

Result<void> write_font(PdfFile& file, FaceUse& use, const FaceName& face_name) {
  const bool bold = face_name.bold;
  hb_face_t* face = hb_font_get_face(use.font);
  std::unique_ptr<hb_subset_input_t, HbSubsetInputDeleter> input(hb_subset_input_create_or_fail());
  if (!input) return fail(fmt::format(kPdfNotWritten, "yazı tipi alt kümesi hazırlanamadı"));
  hb_set_t* glyphs = hb_subset_input_glyph_set(input.get());
  std::uint64_t tag_hash = (bold ? 0x9E3779B97F4A7C15ull : 0xcbf29ce484222325ull) ^ (face_name.serif ? 0 : 0x5A5A5A5Aull);
  for (unsigned g = 0; g < use.used.size(); ++g)
    if (use.used[g]) {
      hb_set_add(glyphs, g);
      tag_hash = (tag_hash ^ g) * 0x100000001b3ull;
    }
  hb_set_clear(hb_subset_input_unicode_set(input.get()));
  hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* t : {"GSUB", "GPOS", "GDEF", "kern", "DSIG", "name", "post", "gasp", "hdmx", "VDMX", "LTSH"})
    hb_set_add(drop, hb_tag_from_string(t, 4));
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS |
                                             HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
  std::unique_ptr<hb_face_t, HbFaceDeleter> subset(hb_subset_or_fail(face, input.get()));
  if (!subset) return fail(fmt::format(kPdfNotWritten, "yazı tipi alt kümesi çıkarılamadı"));
  std::unique_ptr<hb_blob_t, HbBlobDeleter> blob(hb_face_reference_blob(subset.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob.get(), &length);
  if (!data || length == 0) return fail(fmt::format(kPdfNotWritten, "yazı tipi alt kümesi boş"));

  // A subset's name begins with six capitals made from the glyphs it holds.
  std::string base(6, 'A');
  for (char& c : base) {
    c = static_cast<char>('A' + tag_hash % 26);
    tag_hash /= 26;
  }
  base += '+';
  base += face_name.name;

  const int file_object = file.reserve(), descriptor = file.reserve(), cid_font = file.reserve(),
            to_unicode = file.reserve();
  use.object = file.reserve();
  if (auto s = file.stream(file_object, std::string_view(data, length), fmt::format(" /Length1 {}", length)); !s)
    return s;

  const double upem = hb_face_get_upem(face);
  auto em = [&](int units) { return static_cast<long>(std::lround(units * 1000.0 / upem)); };
  const hb_tag_t head = hb_tag_from_string("head", 4), hhea = hb_tag_from_string("hhea", 4),
                 os2 = hb_tag_from_string("OS/2", 4);
  file.object(descriptor,
              fmt::format("<< /Type /FontDescriptor /FontName /{} /FontFamily ({}) /Flags {} "
                          "/FontBBox [{} {} {} {}] /ItalicAngle 0 /Ascent {} /Descent {} /CapHeight {} "
                          "/StemV {} /FontWeight {} /FontFile2 {} 0 R >>",
                          base, face_name.family, face_name.serif ? 34 : 32, em(table_value(face, head, 36)), em(table_value(face, head, 38)),
                          em(table_value(face, head, 40)), em(table_value(face, head, 42)),
                          em(table_value(face, hhea, 4)), em(table_value(face, hhea, 6)),
                          em(table_value(face, os2, 88)), bold ? 140 : 80, bold ? 700 : 400, file_object));

  // /W: runs of consecutive glyphs with their widths.
  std::string w = fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry "
                              "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R "
                              "/CIDToGIDMap /Identity /W [",
                              base, descriptor);
  for (unsigned g = 0; g < use.used.size();) {
    if (!use.used[g]) {
      ++g;
      continue;
    }
    fmt::format_to(std::back_inserter(w), "{} [", g);
    for (bool first = true; g < use.used.size() && use.used[g]; ++g, first = false) {
      if (!first) w += ' ';
      number(w, use.widths[g]);
    }
    w += "] ";
  }
  w += "] >>";
  file.object(cid_font, w);

  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<unsigned> mapped;
  for (unsigned g = 0; g < use.unicode.size(); ++g)
    if (!use.unicode[g].empty()) mapped.push_back(g);
  for (std::size_t at = 0; at < mapped.size(); at += 100) {
    const std::size_t n = std::min<std::size_t>(100, mapped.size() - at);
    fmt::format_to(std::back_inserter(cmap), "{} beginbfchar\n", n);
    for (std::size_t k = at; k < at + n; ++k) {
      cmap += '<';
      hex4(cmap, mapped[k]);
      cmap += "> <";
      utf16_hex(cmap, use.unicode[mapped[k]]);
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  if (auto s = file.stream(to_unicode, cmap); !s) return s;

  file.object(use.object, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                                      "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                                      base, cid_font, to_unicode));
  return {};
}

// --- Drawing -----------------------------------------------------------------------

// Draws lines of glyphs into the content stream of the current page, in PDF
// user space (origin at the bottom left); positions arrive measured from the top.
class Painter {
 public:
  Painter(float size, Shaper& shaper)
      : size_(size),
        shaper_(shaper),
        uses_{FaceUse(shaper.font(kRegularFace)), FaceUse(shaper.font(kBoldFace)), FaceUse(shaper.font(kFallbackFace))} {
    for (int f = 0; f < kFaces; ++f) scale_[f] = static_cast<double>(size_) / shaper.upem(f);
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

  // The content of the page drawn so far, which starts the next page afresh.
  std::string take_page() {
    flush();
    end_text();
    std::string page = std::move(content_);
    content_.clear();
    font_ = -1;
    return page;
  }

  FaceUse& use(int face) { return uses_[face]; }

 private:
  // A filled band from 0.1 to 0.15 × size below the baseline, drawn after
  // the glyphs before it (a fill ends the PDF text object, and where text
  // objects end decides how a reader places the glyphs after them).
  void rule(float from, float to, float y) {
    flush();
    end_text();
    number(content_, from);
    content_ += ' ';
    number(content_, kPdfPageHeight - (y + 0.15f * size_));
    content_ += ' ';
    number(content_, to - from);
    content_ += ' ';
    number(content_, 0.05f * size_);
    content_ += " re f\n";
  }

  void end_text() {
    if (!in_text_) return;
    content_ += "ET\n";
    in_text_ = false;
  }

  // Adds one part to the line's glyph run at x, sheared about its baseline
  // when italic; its shaped advance in points.
  float add(const Part& part, float x, float y) {
    const int face = part.face;
    const Shaped& shape = shaper_.shaped(part.text, face);
    if (shape.glyphs.empty()) return 0;
    const double k = scale_[face];
    if (pending_ && (face_ != face || italic_ != part.run->italic || backward_ || shape.backward)) flush();
    face_ = face;
    italic_ = part.run->italic;
    backward_ = shape.backward;
    pending_ = true;
    y_ = y;
    for (const Shaped::Glyph& g : shape.glyphs) glyphs_.push_back({g.index, x + g.x * k, y - g.y * k});
    for (const Shaped::Cluster& c : shape.clusters) clusters_.push_back({part.text.substr(c.from, c.size), c.glyphs});
    return static_cast<float>(shape.advance * k);
  }

  // Whether a reader needs the cluster's text given apart from its glyphs:
  // a glyph keeps the first text it stood for alone, and a cluster whose glyphs
  // give back other text than its own carries that text as /ActualText.
  bool needs_actual_text(FaceUse& use, std::string_view text, std::size_t first, std::size_t count) {
    for (std::size_t g = first; g < first + count; ++g) {
      use.used[glyphs_[g].index] = 1;
    }
    use.any = true;
    if (count == 1) {
      std::string& mapped = use.unicode[glyphs_[first].index];
      if (mapped.empty()) mapped = text;
      return mapped != text;
    }
    std::string_view rest = text;
    for (std::size_t g = first; g < first + count; ++g) {
      const std::string& mapped = use.unicode[glyphs_[g].index];
      if (mapped.empty() || !rest.starts_with(mapped)) return true;
      rest.remove_prefix(mapped.size());
    }
    return !rest.empty();
  }

  // Writes the glyph run gathered so far: a text matrix at its first glyph (and
  // at any glyph off the baseline), then the glyphs with the adjustments
  // that put each exactly where shaping placed it.
  void flush() {
    if (!pending_) return;
    FaceUse& use = uses_[face_];
    std::string& o = content_;
    if (!in_text_) {
      o += "BT\n";
      in_text_ = true;
    }
    if (font_ != face_) {
      fmt::format_to(std::back_inserter(o), "/F{} 1 Tf\n", face_);
      font_ = face_;
    }
    const double s = size_;
    const double shear = italic_ ? 0.2 : 0.0;
    bool array = false, string = false;
    double reader_x = 0, reader_y = 0;
    bool placed = false;
    const auto close_string = [&] {
      if (string) o += ')';
      string = false;
    };
    const auto close_array = [&] {
      close_string();
      if (array) o += "]TJ\n";
      array = false;
    };
    std::size_t g = 0;
    for (const Cluster& c : clusters_) {
      const bool actual = needs_actual_text(use, c.text, g, c.glyphs);
      if (actual) {
        close_array();
        o += "/Span<</ActualText<FEFF";
        utf16_hex(o, c.text);
        o += ">>>BDC\n";
      }
      for (const std::size_t end = g + c.glyphs; g < end; ++g) {
        const Glyph& glyph = glyphs_[g];
        const double x = glyph.x + shear * (y_ - glyph.y);
        const double y = kPdfPageHeight - glyph.y;
        if (!placed || std::abs(y - reader_y) > 1e-4) {
          close_array();
          number(o, s);
          o += " 0 ";
          number(o, shear * s);
          o += ' ';
          number(o, s);
          o += ' ';
          number(o, x);
          o += ' ';
          number(o, y);
          o += " Tm\n";
          // The reader starts where the rounded matrix puts it.
          reader_x = std::round(x * 1000) / 1000;
          reader_y = y;
          placed = true;
        } else {
          // Thousandths of the em; a gap under 1/20 of that (0.0006 pt at 12 pt)
          // is the layout's rounding, left for the next glyph to settle.
          const double adjust = std::round((reader_x - x) * 1e6 / s) / 1000.0;
          if (std::abs(adjust) >= 0.05) {
            if (!array) o += '[';
            array = true;
            close_string();
            number(o, adjust);
            reader_x -= adjust * s / 1000;
          }
        }
        if (!array) o += '[';
        array = true;
        if (!string) o += '(';
        string = true;
        glyph_code(o, glyph.index);
        reader_x += use.width(glyph.index) * s / 1000;
      }
      if (actual) {
        close_array();
        o += "EMC\n";
      }
    }
    close_array();
    glyphs_.clear();
    clusters_.clear();
    pending_ = false;
  }

  struct Glyph {
    unsigned index = 0;
    double x = 0, y = 0;  // points, y down from the page's top
  };
  struct Cluster {
    std::string_view text;
    std::uint32_t glyphs = 0;
  };

  float size_;
  Shaper& shaper_;
  FaceUse uses_[kFaces];
  double scale_[kFaces] = {1, 1, 1};
  std::string content_;
  bool in_text_ = false;
  int font_ = -1;  // the font set on this page (the text state outlasts a text object)
  // The glyph run being gathered.
  bool pending_ = false;
  int face_ = 0;
  bool italic_ = false;
  bool backward_ = false;
  float y_ = 0;
  std::vector<Glyph> glyphs_;
  std::vector<Cluster> clusters_;
};

std::string creation_date() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

}  // namespace

// The faces checked for what layout needs, and loaded for shaping from the same bytes.
Result<void> faces_ready(const Shaper& shaper) {
  for (const PdfFont font : {PdfFont::regular, PdfFont::bold, PdfFont::fallback})
    if (auto face = measuring_face(font); !face) return fail(face.error());
  if (!shaper.loaded()) return fail(std::string(kPdfFontUnloadable));
  return {};
}

Result<std::uint64_t> text_width(std::string_view text, PdfFont font) {
  Shaper shaper;
  if (auto ready = faces_ready(shaper); !ready) return fail(ready.error());
  const Geometry g;  // 12 pt; the width is given back in font units
  Measure measure{g, shaper, {}};
  const Run run{std::string(text), font == PdfFont::bold, false, false};
  std::vector<Part> parts;
  if (font == PdfFont::fallback) {
    parts.push_back({text, &run, kFallbackFace, 0});
  } else if (!text.empty()) {
    measure.add_parts(text, &run, parts);
  }
  double units = 0;
  for (const Part& p : parts) units += shaper.shaped(p.text, p.face).advance * 2048.0 / shaper.upem(p.face);
  return static_cast<std::uint64_t>(std::llround(std::max(0.0, units)));
}

Result<std::string> write_petition_pdf(const Petition& petition) {
  Shaper shaper;
  if (auto ready = faces_ready(shaper); !ready) return fail(ready.error());

  const Format& f = petition.format;
  Geometry g;
  g.size = f.size;
  g.margin = f.margin_cm * 72.0f / 2.54f;
  g.usable = kPdfPageWidth - 2.0f * g.margin;
  g.line_height = f.size * 1.15f * f.line_spacing;
  Measure measure{g, shaper, {}};
  g.space = measure.width(" ", kRegularFace);
  g.bold_colon_space = measure.width(": ", kBoldFace);
  // A record read back from the interface may carry any numbers; these bounds
  // keep every figure of the page drawable (written so that NaN fails them).
  const bool drawable = f.size >= 1.0f && f.size <= 1000.0f && f.margin_cm >= 0.0f && g.usable > 0.0f &&
                        f.line_spacing > 0.0f && f.line_spacing <= 100.0f;
  if (!drawable) return fail(fmt::format(kPdfNotWritten, "yazı biçimi geçersiz"));

  const std::vector<LayoutParagraph> paragraphs = layout_paragraphs(petition.paragraphs, true);
  // Run texts as valid UTF-8, so that every text a reader gets back is.
  std::vector<std::string> texts;
  for (const auto& p : paragraphs)
    for (const auto& r : p.runs) texts.push_back(lossy_utf8(r.text));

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

  PdfFile file;
  const int catalog = file.reserve(), info = file.reserve(), pages = file.reserve(), resources = file.reserve();
  std::vector<int> kids;
  const auto end_page = [&](std::string content) -> Result<void> {
    const int contents = file.reserve(), page = file.reserve();
    if (auto s = file.stream(contents, content); !s) return s;
    file.object(page, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 595.28 841.89] /Resources {} 0 R "
                                  "/Contents {} 0 R >>",
                                  pages, resources, contents));
    kids.push_back(page);
    return {};
  };

  Painter painter(g.size, shaper);
  bool page_open = false;
  float y = kPdfPageHeight;
  for (const Line& line : lines) {
    y += g.line_height;
    if (y > kPdfPageHeight - g.margin) {
      if (page_open)
        if (auto s = end_page(painter.take_page()); !s) return fail(s.error());
      page_open = true;
      y = g.margin + g.line_height;
    }
    painter.line(line.words, parts, g.margin, y - 0.25f * g.line_height);
  }
  // A petition with no lines still has its one blank page.
  if (auto s = end_page(painter.take_page()); !s) return fail(s.error());

  std::string fonts;
  const FaceName names[kFaces] = {{"LiberationSerif", "Liberation Serif", false, true},
                                  {"LiberationSerif-Bold", "Liberation Serif", true, true},
                                  {"DejaVuSans", "DejaVu Sans", false, false}};
  for (int face = 0; face < kFaces; ++face) {
    FaceUse& use = painter.use(face);
    if (!use.any) continue;
    if (auto s = write_font(file, use, names[face]); !s) return fail(s.error());
    fmt::format_to(std::back_inserter(fonts), " /F{} {} 0 R", face, use.object);
  }
  file.object(resources, fmt::format("<< /Font <<{} >> >>", fonts));
  std::string tree = "<< /Type /Pages /Kids [";
  for (const int kid : kids) fmt::format_to(std::back_inserter(tree), "{} 0 R ", kid);
  fmt::format_to(std::back_inserter(tree), "] /Count {} >>", kids.size());
  file.object(pages, tree);
  file.object(info, fmt::format("<< /Producer (Vadri Zelvo) /CreationDate ({}) >>", creation_date()));
  file.object(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  return file.finish(catalog, info);
}

}  // namespace zelvo::petition
