/*
 * Walks the document store and turns what it finds into records for the downloaded-documents
 * screen. list_case_folders brings the current and the legacy folder layout into one form, and
 * both case_folder_infos and library_items build on it, sort their results by time and leave the
 * conversion to the JSON functions. No walk result is kept, though the two record builders may
 * move summary files on disk. The containment test at the end is independent of the walks and
 * works on resolved paths.
 */
#include "documents/library.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "base/text.h"
#include "documents/cache.h"
#include "documents/store.h"
#include "documents/text.h"

namespace zelvo::documents {

namespace fs = std::filesystem;

namespace {

// A folder below an owner is taken for a group only if its name equals one of these.
constexpr std::array<std::string_view, 5> kGroups = {"AVUKAT PORTAL", "BİLİRKİŞİ PORTAL", "ARABULUCU PORTAL",
                                                      "VATANDAŞ PORTAL", "UETS"};

// Pairs a top-level folder of the legacy layout with the group its cases are shown under.
struct Legacy {
  std::string_view folder;
  std::string_view group;
};
constexpr std::array<Legacy, 5> kLegacy = {{{"Zelvo UYAP", "AVUKAT PORTAL"},
                                            {"Zelvo Bilirkişi", "BİLİRKİŞİ PORTAL"},
                                            {"Zelvo Arabulucu", "ARABULUCU PORTAL"},
                                            {"Zelvo Vatandaş", "VATANDAŞ PORTAL"},
                                            {"Zelvo UETS", "UETS"}}};

// A document of the library: not hidden, not the case folder's own table or summary.
bool is_document_name(const std::string& name) {
  return !name.starts_with('.') && name != kInfoFile && name != kTableFile;
}

// Times before 1970 count as 0, the same value an item keeps when its metadata cannot be read.
std::int64_t seconds_or_zero(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec; }

// Modification times newest first; equal times keep their walk order.
template <class T>
void newest_first(std::vector<T>& list) {
  // The comparison must stay strict, as the sort requires; entries with time 0 end up behind those
  // with a later time.
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.modified > b.modified; });
}

// Whole components are compared, so /a/bc does not start with /a/b, while a path equal to the root
// does.
bool components_start_with(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

}  // namespace

std::span<const std::string_view> store_group_folders() { return kGroups; }

std::optional<std::string_view> legacy_group(std::string_view folder_name) {
  for (const Legacy& l : kLegacy) {
    if (l.folder == folder_name) return l.group;
  }
  return std::nullopt;
}

std::string file_name_string(const fs::path& path) {
  return path.has_filename() ? lossy_utf8(path.filename().string()) : std::string();
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A separate error code keeps a failed look at one entry, such as a broken link, from mixing
    // with the state of the iteration; that entry is just not a folder.
    std::error_code sec;
    if (fs::is_directory(it->path(), sec)) out.push_back(it->path());
  }
  // Directory order is unspecified. Sorting makes the walk repeatable, and newest_first falls back
  // on that order for equal times.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

std::vector<CaseFolder> list_case_folders(const fs::path& root) {
  std::vector<CaseFolder> out;
  for (const fs::path& top : list_subfolders(root)) {
    const std::string top_name = file_name_string(top);
    // Legacy cases lie one level higher and have no owner: "Zelvo UETS/X" gives owner "", portal
    // "UETS", case X, whereas the current layout needs "owner/UETS/X". The name is tested first,
    // so such a folder is not searched for groups.
    if (auto group = legacy_group(top_name)) {
      for (const fs::path& c : list_subfolders(top)) out.push_back({std::string(), std::string(*group), c});
      continue;
    }
    for (const fs::path& group : list_subfolders(top)) {
      const std::string group_name = file_name_string(group);
      if (std::find(kGroups.begin(), kGroups.end(), group_name) == kGroups.end()) continue;
      for (const fs::path& c : list_subfolders(group)) out.push_back({top_name, group_name, c});
    }
  }
  return out;
}

std::vector<CaseFolderInfo> case_folder_infos(const fs::path& root) {
  std::vector<CaseFolderInfo> out;
  for (const CaseFolder& folder : list_case_folders(root)) {
    // Must come before the folder is read and before the summary is looked for, so that both see
    // the files in their final places.
    migrate_case_info(folder.path);
    CaseFolderInfo info{folder.owner, folder.portal, file_name_string(folder.path), path_text(folder.path)};
    std::error_code ec;
    fs::directory_iterator it(folder.path, ec);
    // An unreadable folder still yields a record, with 0 documents and time 0.
    if (!ec) {
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        // stat follows links, so a link to a regular file counts; sub-folders are not entered.
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (is_document_name(file_name_string(it->path()))) ++info.documents;
        // Every regular file counts for the time, even one that is no document: two PDFs at 100
        // and 200 and a hidden file at 300 give 2 documents and the time 300.
        info.modified = std::max(info.modified, seconds_or_zero(st));
      }
    }
    struct stat st {};
    const fs::path summary = case_info_file(folder.path, kInfoFile);
    info.has_info = ::stat(summary.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    out.push_back(std::move(info));
  }
  newest_first(out);
  return out;
}

std::vector<LibraryItem> library_items(const fs::path& root) {
  std::vector<LibraryItem> out;
  for (const CaseFolder& folder : list_case_folders(root)) {
    migrate_case_info(folder.path);
    const std::string case_name = file_name_string(folder.path);
    std::error_code ec;
    fs::directory_iterator it(folder.path, ec);
    // Without readable entries there is nothing to list, so the case adds no items.
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::error_code sec;
      if (!fs::is_regular_file(p, sec)) continue;
      std::string name = file_name_string(p);
      if (!is_document_name(name)) continue;
      // The braces fill the first five members in their declared order; a change to that order in
      // LibraryItem must be followed here.
      LibraryItem item{folder.owner, folder.portal, case_name, std::move(name), path_text(p)};
      struct stat st {};
      // lstat describes the entry itself, so for a link the size and time are the link's own. If
      // it fails, the item stays in the list with both at 0.
      if (::lstat(p.c_str(), &st) == 0) {
        item.size = static_cast<std::uint64_t>(st.st_size);
        item.modified = seconds_or_zero(st);
      }
      // Only scanned images are looked up in the cache; any other document is marked as having
      // text without being opened.
      item.has_text = !is_scanned_image(p) || cached_ocr_text(p).has_value();
      out.push_back(std::move(item));
    }
  }
  newest_first(out);
  return out;
}

Json case_folder_info_json(const CaseFolderInfo& info) {
  Json j = Json::object();
  j["owner"] = info.owner;
  j["portal"] = info.portal;
  j["case"] = info.case_name;
  j["path"] = info.path;
  j["documents"] = info.documents;
  j["has_info"] = info.has_info;
  j["modified"] = info.modified;
  return j;
}

Json library_item_json(const LibraryItem& item) {
  Json j = Json::object();
  j["owner"] = item.owner;
  j["portal"] = item.portal;
  j["case"] = item.case_name;
  j["name"] = item.name;
  j["path"] = item.path;
  j["size"] = item.size;
  j["modified"] = item.modified;
  j["has_text"] = item.has_text;
  return j;
}

// Resolving comes first, so /store/../x is judged as /x and lies outside /store. The resolved path
// is returned so that the caller can go on with exactly the path that was tested.
std::optional<fs::path> resolve_within(const fs::path& path, std::span<const fs::path> roots) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  for (const fs::path& root : roots) {
    const fs::path r = fs::canonical(root, ec);
    // A root that does not exist is passed over and the remaining ones are still tried.
    if (ec) continue;
    if (components_start_with(resolved, r)) return resolved;
  }
  return std::nullopt;
}

bool path_is_within(const fs::path& path, std::span<const fs::path> roots) {
  return resolve_within(path, roots).has_value();
}

}  // namespace zelvo::documents
