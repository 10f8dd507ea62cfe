#include "chats/attachments.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/text.h"

namespace zelvo::chats {

namespace {

struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;
};

Components components_of(std::string_view text) {
  Components c;
  c.rooted = !text.empty() && text.front() == '/';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('/', pos), text.size());
    const std::string_view part = text.substr(pos, end - pos);
    // A "." counts only as the very start of a relative path.
    if (!part.empty() && (part != "." || pos == 0)) c.parts.push_back(part);
    pos = end + 1;
  }
  return c;
}

}  // namespace

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components_of(a.native()) == components_of(b.native());
}

void attach_paths(ChatSession& session, const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    const bool known = std::any_of(session.folders.begin(), session.folders.end(),
                                   [&](const std::filesystem::path& f) { return paths_equal(f, path); });
    if (!known) session.folders.push_back(path);
  }
}

std::vector<std::string> folder_texts(const ChatSession& session) {
  std::vector<std::string> out;
  out.reserve(session.folders.size());
  for (const auto& folder : session.folders) out.push_back(lossy_utf8(folder.native()));
  return out;
}

void detach_path(ChatSession& session, std::string_view text) {
  std::erase_if(session.folders, [&](const std::filesystem::path& f) { return lossy_utf8(f.native()) == text; });
}

bool is_existing_folder(const std::filesystem::path& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::filesystem::path> usable_dropped_paths(const std::vector<std::string>& items) {
  std::vector<std::filesystem::path> out;
  for (const auto& item : items) {
    if (item.empty() || item.front() != '/') continue;
    struct stat st {};
    if (::stat(item.c_str(), &st) != 0) continue;
    out.emplace_back(item);
  }
  return out;
}

std::optional<bool> is_file_probe(const std::filesystem::path& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return S_ISREG(st.st_mode);
}

}  // namespace zelvo::chats
