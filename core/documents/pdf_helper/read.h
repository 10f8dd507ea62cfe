// The reading of the PDF text helper: one PDF's bytes in, the helper's answer
// out (the format is described in main.cpp). Kept apart from main so that the
// same function can be driven in process.
#pragma once

#include <functional>
#include <string_view>

namespace zelvo::pdf_helper {

// The threads a reading uses when it is given none: the machine's cores, at most 8.
unsigned default_reading_threads();

// Hands the answer to `write` piece by piece, the pages in order as soon as
// they are read; false as soon as a write fails. The pages are read by up to
// `threads` threads (0: default_reading_threads()), each with a document of
// its own, and by one alone when the document has only a few pages.
bool answer_pdf_text(std::string_view data, const std::function<bool(std::string_view)>& write, unsigned threads = 0);

}  // namespace zelvo::pdf_helper
