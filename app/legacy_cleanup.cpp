#include "legacy_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "documents/store.h"
#include "settings/settings.h"
#include "template_folders.h"

namespace zelvo::app {

namespace fs = std::filesystem;

namespace {

// Sub-folders are put on the stack only from folders above this depth, so
// folders down to depth 6 are listed and product sub-folders found down to 7.
constexpr int deepest_listed = 6;

constexpr std::array<std::string_view, 14> copied_extensions{"pdf", "udf", "docx", "doc", "zip", "eyp", "tif",
                                                             "tiff", "txt", "rtf", "xml", "html", "md", "mdc"};

bool is_product_folder_name(std::string_view name) { return name == "VadriZelvo" || name == ".VadriZelvo"; }

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);  // links followed
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  return ec ? path : c;
}

// Deletes the copies directly inside a product sub-folder, then the folder
// itself when nothing else is left in it.
void clean_product_folder(const fs::path& folder) {
  std::vector<fs::path> copies;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_legacy_copy_name(path_text(entry.filename()))) continue;
    std::error_code type_ec;
    if (fs::is_regular_file(entry, type_ec)) copies.push_back(entry);  // links followed
  }
  for (const auto& copy : copies) {
    std::error_code rm_ec;
    fs::remove(copy, rm_ec);
  }
  ::rmdir(folder.c_str());  // succeeds only when it is empty now
}

// The roots in order: the document store, then every template folder.
std::vector<fs::path> walk_roots(const settings::Settings& settings) {
  std::vector<fs::path> roots;
  if (auto downloads = documents::downloads_folder(settings.download_dir)) roots.push_back(*downloads);
  for (const auto& folder : effective_template_folders(settings))
    if (!folder.path.empty()) roots.emplace_back(folder.path);
  return roots;
}

}  // namespace

bool is_legacy_copy_name(std::string_view name) {
  if (name == "Evraklar.md" || name == "Dosya Bilgileri.md") return false;
  if (!name.ends_with(".md")) return false;
  const std::string_view rest = name.substr(0, name.size() - 3);
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = to_lower(rest.substr(dot + 1));
  return std::find(copied_extensions.begin(), copied_extensions.end(), extension) != copied_extensions.end();
}

void cleanup_legacy_copies() {
  if (settings::load_settings().copies_cleaned) return;

  // A folder reached again (through a link, or as another root) is listed
  // again only when reached at a smaller depth, so link cycles end at once.
  std::map<fs::path, int> walked;
  std::set<fs::path> cleaned;
  std::vector<std::pair<fs::path, int>> stack;
  auto push = [&](const fs::path& folder, int depth) {
    const fs::path key = canonical_or_same(folder);
    const auto seen = walked.find(key);
    if (seen != walked.end() && seen->second <= depth) return;
    walked[key] = depth;
    stack.emplace_back(folder, depth);
  };

  for (const fs::path& root : walk_roots(settings::load_settings())) {
    if (!is_folder(root)) continue;
    push(root, 0);
    while (!stack.empty()) {
      const auto [folder, depth] = stack.back();
      stack.pop_back();
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path child = it->path();
        const std::string name = path_text(child.filename());
        if (!is_folder(child)) continue;
        if (is_product_folder_name(name)) {
          if (cleaned.insert(canonical_or_same(child)).second) clean_product_folder(child);
        } else if (depth < deepest_listed && !name.starts_with('.')) {
          push(child, depth + 1);
        }
      }
    }
  }
  // Reloaded under the settings lock, so changes saved during the walk stay.
  (void)settings::update_settings([](settings::Settings& settings) { settings.copies_cleaned = true; });
}

void start_legacy_cleanup() {
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "legacy_cleanup");
      cleanup_legacy_copies();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the clean-up runs at a later launch.
  }
}

}  // namespace zelvo::app
