// The two faces PDF output is set in, Liberation Serif Regular and Bold
// (version 2.1.5), compiled into the program so that no system font is used.
#pragma once

#include <cstdint>
#include <span>

namespace zelvo::petition {

enum class PdfFont : std::uint8_t { regular, bold };

// The whole TrueType file of the face: 393,576 bytes (Regular), 370,096 (Bold).
std::span<const unsigned char> pdf_font_bytes(PdfFont font) noexcept;

}  // namespace zelvo::petition
