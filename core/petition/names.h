// Names of the files made from AI answers: "<prefix><title> - <date>.<ext>",
// made unique within the output folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::petition {

inline constexpr std::string_view kDefaultPrefix = "Vadri-Zelvo-";
inline constexpr std::string_view kDefaultTitle = "Dilekçe";

// The prefix as stored and used: nullopt gives the default prefix, an empty
// text stays empty; forbidden and control characters are dropped, at most 40
// characters are kept, then leading white space and after it leading dots go.
std::string sanitize_prefix(std::optional<std::string_view> prefix);

// The file name without extension: the cleaned prefix, the title (forbidden
// and control characters dropped, white space collapsed, at most 50
// characters, no trailing dots; "Dilekçe" when nothing is left) and, when the
// date holds digits or dots, " - " and those.
std::string file_stem(std::string_view title, std::string_view date, std::string_view prefix);

// Reserves a fresh name in the folder: "<stem>.<ext>", else "<stem> (2).<ext>",
// "<stem> (3).<ext>", ... The first free name is created empty with
// O_CREAT|O_EXCL, so two callers never get the same path and nothing is ever
// written through an existing entry (a dangling symlink counts as taken).
// Any error but "exists" ends the search; the error is the system's text.
// The caller writes the real content over the reservation (write_file_atomic)
// and removes the reservation when that fails. write_unique_file does not
// reserve: it names the file only once the content is whole.
Result<std::filesystem::path> unique_path(const std::filesystem::path& folder, std::string_view stem,
                                          std::string_view extension);

// The bytes as a new file under the first free name of unique_path's order,
// written whole before the name appears (write_new_file_atomic): a process
// killed meanwhile leaves no empty or partial file under the name. The error
// is the system's text.
Result<std::filesystem::path> write_unique_file(const std::filesystem::path& folder, std::string_view stem,
                                                std::string_view extension, std::string_view bytes);

}  // namespace zelvo::petition
