// template_list: every folder of the effective template-folder list with its
// templates, or marked missing when its path names no folder.
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "commands/command.h"
#include "settings/settings.h"
#include "template_folders.h"
#include "templates/catalog.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::Outcome;

namespace {

Json template_list_scan_task(const std::vector<settings::TemplateFolder>& folders) {
  Json out = Json::array();
  for (const settings::TemplateFolder& f : folders) {
    std::error_code ec;
    const bool present = std::filesystem::is_directory(f.path, ec);
    Json templates = Json::array();
    if (present)
      for (const auto& t : templates::list_folder_templates(f.path))
        templates.push_back(Json{{"name", t.name}, {"path", t.path}, {"markdown", t.markdown}, {"format", t.format}});
    out.push_back(Json{{"name", f.name}, {"path", f.path}, {"missing", !present}, {"templates", std::move(templates)}});
  }
  return out;
}

// The body runs on a task thread of its own, so the folder walk blocks no one else.
Outcome template_list(Context&) {
  const auto folders = effective_template_folders(settings::load_settings());
  try {
    return Answer{template_list_scan_task(folders)};
  } catch (const std::exception&) {
    return fail("Şablon klasörleri taranamadı.");
  }
}

}  // namespace

ZELVO_COMMAND("template_list", template_list);

}  // namespace zelvo::app
