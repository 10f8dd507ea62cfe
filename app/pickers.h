// The native folder picker as commands use it: a titled request that opens in
// the downloads folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::commands {
class AppHandle;
}  // namespace zelvo::commands

namespace zelvo::app {

// A file or folder dialog before it is shown.
struct DialogRequest {
  std::string title;
  std::optional<std::filesystem::path> start;
};

// Sets the request's title (replacing any earlier one) and hands it back.
DialogRequest set_dialog_title(DialogRequest request, std::string_view title);

// The folder the pickers open in: the `download_dir` setting as stored when it
// holds more than white space, else the user's Downloads folder; nothing is
// created. "İndirilenler klasörü bulunamadı: {}" when neither can be named.
Result<std::filesystem::path> picker_start_folder();

// Asks the user for one folder. Blocks the calling task thread (never the main
// thread) until the dialog is answered. Nothing when the dialog was cancelled or
// gave no usable path; the start folder's error before any dialog is shown.
Result<std::optional<std::filesystem::path>> pick_folder(commands::AppHandle& app, std::string_view title);

}  // namespace zelvo::app
