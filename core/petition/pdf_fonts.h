// The faces PDF output is set in, compiled into the program so that no system
// font is used: Liberation Serif Regular and Bold (version 2.1.5), and DejaVu
// Sans (version 2.37) for the characters Liberation Serif lacks.
#pragma once

#include <cstdint>
#include <span>

namespace zelvo::petition {

enum class PdfFont : std::uint8_t { regular, bold, fallback };

// The whole TrueType file of the face: 393,576 bytes (Regular), 370,096
// (Bold), 759,720 (the fallback).
std::span<const unsigned char> pdf_font_bytes(PdfFont font) noexcept;

}  // namespace zelvo::petition
