#include "petition/output_dir.h"

#include <system_error>

#include "base/text.h"

namespace zelvo::petition {

namespace fs = std::filesystem;

Result<fs::path> default_output_dir(const std::optional<std::string>& output_dir,
                                    const std::function<Result<fs::path>()>& downloads_folder) {
  if (output_dir && !trim(*output_dir).empty()) return fs::path(*output_dir);
  auto root = downloads_folder();
  if (!root) return fail(root.error());
  return *root / "Dilekçeler";
}

fs::path output_dir_for_tab(bool save_next_to_source, const std::vector<fs::path>& attached,
                            const fs::path& default_folder) {
  if (!save_next_to_source || attached.size() != 1) return default_folder;
  const fs::path& only = attached.front();
  std::error_code ec;
  if (fs::is_directory(only, ec)) return only;
  if (fs::is_regular_file(only, ec) && only.has_parent_path()) return only.parent_path();
  return default_folder;
}

}  // namespace zelvo::petition
