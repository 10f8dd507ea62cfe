// The downloaded-documents screen: case_folder_list, library_list and
// library_open, and the shape check of the DocumentLabel argument.
#include <filesystem>

#include <fmt/format.h>

#include "commands/command.h"
#include "documents/library.h"
#include "documents/store.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

namespace fs = std::filesystem;

Result<fs::path> store_root() { return documents::downloads_folder(settings::load_settings().download_dir); }

Outcome case_folder_list(Context&) {
  auto root = store_root();
  if (!root) return fail(root.error());
  Json list = Json::array();
  for (const auto& info : documents::case_folder_infos(*root)) list.push_back(documents::case_folder_info_json(info));
  return Answer{std::move(list)};
}

Outcome library_list(Context&) {
  auto root = store_root();
  if (!root) return fail(root.error());
  Json list = Json::array();
  for (const auto& item : documents::library_items(*root)) list.push_back(documents::library_item_json(item));
  return Answer{std::move(list)};
}

Outcome library_open(Context& ctx) {
  auto root = store_root();
  if (!root) return fail(root.error());
  const fs::path roots[] = {*root};
  // The resolved path is opened, so that a link cannot be swapped between the test and the opening.
  const auto resolved = documents::resolve_within(fs::path(ctx.args.text("path")), roots);
  if (!resolved) return fail(std::string(documents::msg::kOutsideStore));
  if (auto opened = ctx.app.opener().open_path(*resolved); !opened) {
    return fail(fmt::format(fmt::runtime(documents::msg::kOpenFailed), opened.error()));
  }
  return ok_null();
}

}  // namespace

ZELVO_RECORD_READER("DocumentLabel", [](const Json& value) -> Result<void> {
  if (auto label = documents::parse_document_label(value); !label) return fail(label.error());
  return {};
});
ZELVO_COMMAND("case_folder_list", case_folder_list);
ZELVO_COMMAND("library_list", library_list);
ZELVO_COMMAND_OFF_MAIN("library_open", library_open);

}  // namespace zelvo::app
