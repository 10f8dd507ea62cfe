// The one-time removal of the text copies that earlier versions kept next to
// case documents ("dilekce.pdf.md" in a case folder's VadriZelvo sub-folder).
#pragma once

#include <string_view>

namespace zelvo::app {

// Whether a file name is one of those copies: it ends in ".md" and the rest
// has an extension (after its last ".") that is, ignoring case, one of pdf,
// udf, docx, doc, zip, eyp, tif, tiff, txt, rtf, xml, html, md, mdc.
// "Evraklar.md" and "Dosya Bilgileri.md" never are.
bool is_legacy_copy_name(std::string_view name);

// Walks the document store's root, then every template folder, and deletes
// the copies inside the product sub-folders (VadriZelvo, .VadriZelvo) found
// down to depth 7; then sets `copies_cleaned`. Runs only while
// `copies_cleaned` is false. Never fails: whatever cannot be read or deleted
// is left alone.
void cleanup_legacy_copies();

// Runs the clean-up on a detached thread of its own.
void start_legacy_cleanup();

}  // namespace zelvo::app
