// The case folders of the document store as the downloaded-documents screen
// sees them, and the containment test for paths handed back to the backend.
// Every call walks the store anew; unreadable folders, entries and times are
// skipped or counted as 0, so the walks never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zelvo::documents {

namespace msg {
inline constexpr std::string_view kOutsideStore = "Bu dosya evrak klasörünün dışında.";
inline constexpr std::string_view kOpenFailed = "Dosya açılamadı: {}";
}  // namespace msg

// The five group folders that the library lists, in their fixed order.
std::span<const std::string_view> store_group_folders();
// The group of a legacy top-level folder ("Zelvo UYAP" → "AVUKAT PORTAL"), or nothing.
std::optional<std::string_view> legacy_group(std::string_view folder_name);

struct CaseFolder {
  std::string owner;   // empty for the legacy layout
  std::string portal;  // the group folder's name
  std::filesystem::path path;
};

struct CaseFolderInfo {
  std::string owner;
  std::string portal;
  std::string case_name;
  std::string path;
  std::uint64_t documents = 0;
  bool has_info = false;
  std::int64_t modified = 0;
};

struct LibraryItem {
  std::string owner;
  std::string portal;
  std::string case_name;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool has_text = true;
};

// The last component of a path as text (invalid UTF-8 replaced); empty when there is none.
std::string file_name_string(const std::filesystem::path& path);

// The sub-folders of a folder (links followed), sorted by path; empty when it cannot be read.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder);

// The case folders under the store root: owner / group / case, and the legacy
// top-level folders' cases.
std::vector<CaseFolder> list_case_folders(const std::filesystem::path& root);

// The case folders with their counts, newest first (stable). Moves legacy
// summary files into place as it goes.
std::vector<CaseFolderInfo> case_folder_infos(const std::filesystem::path& root);
// Every document of every case folder, newest first (stable). Moves legacy
// summary files into place as it goes.
std::vector<LibraryItem> library_items(const std::filesystem::path& root);

Json case_folder_info_json(const CaseFolderInfo& info);
Json library_item_json(const LibraryItem& item);

// The canonical form of `path` when it lies inside one of the roots after both
// are resolved (links, "." and ".."), compared component by component; the root
// itself counts. Nothing for a path that cannot be resolved.
std::optional<std::filesystem::path> resolve_within(const std::filesystem::path& path,
                                                    std::span<const std::filesystem::path> roots);
bool path_is_within(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

}  // namespace zelvo::documents
