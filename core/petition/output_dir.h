// The folder for prepared documents (petitions, exported answers).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelvo::petition {

// The `output_dir` setting when it is not blank after trimming (used as
// stored); otherwise the document store's root joined with "Dilekçeler".
// `downloads_folder` is asked only in that second case and its failure is
// answered unchanged.
Result<std::filesystem::path> default_output_dir(
    const std::optional<std::string>& output_dir,
    const std::function<Result<std::filesystem::path>()>& downloads_folder);

// Next to the one attached path when `save_next_to_source` is set: that
// folder, or the parent of that file; otherwise (or when the path is neither)
// the default folder.
std::filesystem::path output_dir_for_tab(bool save_next_to_source, const std::vector<std::filesystem::path>& attached,
                                         const std::filesystem::path& default_folder);

}  // namespace zelvo::petition
