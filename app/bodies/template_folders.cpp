// The template folders: the folder list helpers and the commands
// add_template_folder, rename_template_folder and remove_template_folder.
// Each command reads, changes and saves the list under the settings lock, so
// two changes at the same moment never lose one another.
#include "template_folders.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "commands/command.h"
#include "pickers.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

// The components of a path text: "/" for the root, then the parts between
// separators; empty parts (doubled or trailing separators) are skipped, and so
// are "." parts, except a leading one of a relative path.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into the given text, so it must outlive them. "/a//b/./c/" gives "/", "a",
  // "b", "c", while "./a" gives ".", "a".
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    // With no separator left, find returns npos. The min turns that into the end of the text, so
    // the last part has its right length and the next i ends the loop.
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    // Parts named ".." are kept and not resolved, so "/a/../b" has four components and never
    // equals "/b".
    if (!part.empty() && (part != "." || (out.empty() && i == 0))) out.push_back(part);
    i = end + 1;
  }
  return out;
}

// Folds only A to Z: "Ceza" matches "CEZA", but "İcra" and "icra" differ, since bytes outside
// ASCII are compared as they are. The length check must come first because std::equal reads b for
// as long as a lasts.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

// Names the entry after the path's last component: "/x/Ceza/" is named "Ceza". An empty path, "/"
// or one ending in ".." keeps the default name. The path is stored just as given.
settings::TemplateFolder template_folder_entry(std::string_view path) {
  std::string name(default_template_folder_name);
  const auto parts = components(path);
  if (!parts.empty()) {
    const std::string_view last = parts.back();
    if (last != "/" && last != "." && last != "..") name = lossy_utf8(last);
  }
  return settings::TemplateFolder{std::move(name), std::string(path)};
}

// The older single templates_dir counts only while the list is empty, and a blank one counts as
// unset. It is turned into a one-entry list here without saving anything.
std::vector<settings::TemplateFolder> effective_template_folders(const settings::Settings& settings) {
  if (settings.template_folders.empty() && settings.templates_dir) {
    const std::string_view legacy = trim(*settings.templates_dir);
    if (!legacy.empty()) return {template_folder_entry(legacy)};
  }
  return settings.template_folders;
}

// Compares text only and never asks the file system: "/a/b/" equals "/a//b", but a symbolic link
// and its target differ, as do paths in different letter case.
bool paths_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return components(a) == components(b);
}

// The old field must go with each write. Otherwise a list emptied by the user would bring the
// legacy folder back through effective_template_folders.
void put_template_folders(settings::Settings& settings, std::vector<settings::TemplateFolder> folders) {
  settings.template_folders = std::move(folders);
  settings.templates_dir.reset();
}

Result<void> store_template_folders(std::vector<settings::TemplateFolder> folders) {
  auto saved = settings::update_settings([&](settings::Settings& s) { put_template_folders(s, std::move(folders)); });
  if (!saved) return fail(saved.error());
  return {};
}

namespace {

// The folder is picked before the settings update starts, so an open dialog holds up no other
// change. The answer is false when no folder was chosen and true once the new one is saved.
Outcome add_template_folder(Context& ctx) {
  auto chosen = pick_folder(ctx.app, "Dilekçe ve evrak şablonlarınızın klasörü");
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return Answer{Json(false)};
  const std::string path = path_text(**chosen);
  auto saved = settings::try_update_settings([&](settings::Settings& s) -> Result<void> {
    // Starting from the effective list carries a legacy folder over into the saved one, as
    // put_template_folders clears its old field.
    auto folders = effective_template_folders(s);
    if (std::ranges::any_of(folders, [&](const settings::TemplateFolder& f) { return paths_equal(f.path, path); }))
      return fail("Bu klasör zaten ekli.");
    folders.push_back(template_folder_entry(path));
    put_template_folders(s, std::move(folders));
    return {};
  });
  if (!saved) return fail(saved.error());
  return Answer{Json(true)};
}

// Separators in the name become dashes, so "Ceza/İcra" is saved as "Ceza-İcra". Only the name
// changes; the entry keeps its path.
Outcome rename_template_folder(Context& ctx) {
  const std::string& path = ctx.args.text("path");
  std::string name(trim(ctx.args.text("name")));
  std::ranges::replace(name, '/', '-');
  std::ranges::replace(name, '\\', '-');
  if (name.empty()) return fail("Şablon grubuna bir ad verin (ör. Ceza, İcra).");
  auto saved = settings::try_update_settings([&](settings::Settings& s) -> Result<void> {
    // The clash test skips the entry being renamed, so changing just the case of its own name,
    // "ceza" to "Ceza", is allowed.
    auto folders = effective_template_folders(s);
    // A clash with another group is reported even when the path is unknown.
    for (const auto& f : folders)
      if (f.path != path && ascii_equal_ignoring_case(trim(f.name), name)) return fail("Bu adda başka bir şablon grubu var.");
    // The path must match the stored text exactly, unlike in add_template_folder, where
    // paths_equal also accepts another spelling.
    auto it = std::ranges::find(folders, path, &settings::TemplateFolder::path);
    if (it == folders.end()) return fail("Şablon klasörü bulunamadı.");
    it->name = name;
    put_template_folders(s, std::move(folders));
    return {};
  });
  if (!saved) return fail(saved.error());
  return ok_null();
}

// An unknown path removes nothing and still answers null. Removing a lone legacy folder saves an
// empty list. Only the settings entry goes; the folder on disk is not touched.
Outcome remove_template_folder(Context& ctx) {
  const std::string& path = ctx.args.text("path");
  auto saved = settings::update_settings([&](settings::Settings& s) {
    auto folders = effective_template_folders(s);
    std::erase_if(folders, [&](const settings::TemplateFolder& f) { return f.path == path; });
    put_template_folders(s, std::move(folders));
  });
  if (!saved) return fail(saved.error());
  return ok_null();
}

}  // namespace

ZELVO_COMMAND("add_template_folder", add_template_folder);
ZELVO_COMMAND("rename_template_folder", rename_template_folder);
ZELVO_COMMAND("remove_template_folder", remove_template_folder);

}  // namespace zelvo::app
