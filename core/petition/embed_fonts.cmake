# Run in script mode at build time: writes a C++ source holding the bytes of the
# faces of PDF output, after checking that they are the expected files: the two
# Liberation Serif faces (fonts-liberation2 2.1.5) and DejaVu Sans
# (fonts-dejavu-core 2.37), which draws what Liberation Serif lacks.
#   cmake -DREGULAR=<ttf> -DBOLD=<ttf> -DFALLBACK=<ttf> -DOUT=<cpp> -P embed_fonts.cmake

function(zelvo_font_array file expected_size name out_var)
  file(SIZE "${file}" size)
  if(NOT size EQUAL expected_size)
    message(FATAL_ERROR "${file} is ${size} bytes, not ${expected_size}: not the expected font file")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
  set(${out_var} "alignas(16) const unsigned char ${name}[${expected_size}] = {\n${body}};\n" PARENT_SCOPE)
endfunction()

zelvo_font_array("${REGULAR}" 393576 kRegular regular)
zelvo_font_array("${BOLD}" 370096 kBold bold)
zelvo_font_array("${FALLBACK}" 759720 kFallback fallback)

file(WRITE "${OUT}.tmp"
  "// Generated at build time from the Liberation Serif and DejaVu Sans font files; do not edit.\n"
  "#include \"petition/pdf_fonts.h\"\n\n"
  "namespace zelvo::petition {\nnamespace {\n\n${regular}\n${bold}\n${fallback}\n}  // namespace\n\n"
  "std::span<const unsigned char> pdf_font_bytes(PdfFont font) noexcept {\n"
  "  if (font == PdfFont::bold) return {kBold, sizeof kBold};\n"
  "  if (font == PdfFont::fallback) return {kFallback, sizeof kFallback};\n"
  "  return {kRegular, sizeof kRegular};\n}\n\n}  // namespace zelvo::petition\n")
file(RENAME "${OUT}.tmp" "${OUT}")
