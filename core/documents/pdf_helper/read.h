// The reading of the PDF text helper: one PDF's bytes in, the helper's answer
// out (the format is described in main.cpp). Kept apart from main so that the
// same function can be driven in process.
#pragma once

#include <functional>
#include <string_view>

namespace zelvo::pdf_helper {

// Hands the answer to `write` piece by piece; false as soon as a write fails.
bool answer_pdf_text(std::string_view data, const std::function<bool(std::string_view)>& write);

}  // namespace zelvo::pdf_helper
