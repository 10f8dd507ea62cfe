// The user's template folders (template groups): the list kept in settings.json,
// the folder list as everyone works on it (the single folder of earlier
// versions included) and the comparison of two folder paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "settings/settings.h"

namespace zelvo::app {

// The name a folder gets when it cannot be named after its last component.
inline constexpr std::string_view default_template_folder_name = "Şablonlar";

// The entry for a folder path: named after its last component (a trailing "/"
// and "." components are ignored; bytes that are not UTF-8 become U+FFFD), or
// "Şablonlar" for the root, an empty path or one ending in "..".
settings::TemplateFolder template_folder_entry(std::string_view path);

// `template_folders`; while that is empty, the trimmed `templates_dir` as the
// only entry when it is not blank.
std::vector<settings::TemplateFolder> effective_template_folders(const settings::Settings& settings);

// Whether two path texts name the same path, component by component, without
// touching the disk: runs of "/" count as one, a trailing "/" and "." components
// (except a leading one of a relative path) are ignored, ".." stays; case counts.
bool paths_equal(std::string_view a, std::string_view b);

// Makes `folders` the stored list and drops `templates_dir` (a step of a settings change).
void put_template_folders(settings::Settings& settings, std::vector<settings::TemplateFolder> folders);

// The same as a whole settings change under the settings lock; the error is the settings writer's.
Result<void> store_template_folders(std::vector<settings::TemplateFolder> folders);

}  // namespace zelvo::app
