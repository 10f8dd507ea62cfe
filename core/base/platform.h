// Interfaces to the desktop facilities the backend needs. The real ones live
// in platform/ (GIO opener, libnotify, GTK dialogs); tests use recording fakes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelvo {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL (http, https, mailto, file...) with the default application.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Opens a file or folder with its default application.
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  // Shows the item selected in the file manager.
  virtual Result<void> reveal(const std::filesystem::path& path) = 0;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual Result<void> notify(const std::string& title, const std::string& body, bool sound) = 0;
};

// A yes/no alert.
struct Question {
  std::string title;
  std::string message;
  std::string confirm;  // the confirming button
  std::string cancel;   // the cancelling button
  bool warning = true;  // the warning kind (icon)
};

// Native dialogs. Each call blocks its (task) thread until the user answers;
// the implementation shows the dialog on the main thread. Never call them on
// the main thread itself.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, or nullopt when the dialog was cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                           const std::optional<std::filesystem::path>& start) = 0;
  // The chosen files (empty when cancelled).
  virtual std::vector<std::filesystem::path> pick_files(const std::string& title,
                                                        const std::optional<std::filesystem::path>& start) = 0;
  // True only when the confirming button was pressed; any other way of closing it,
  // or an alert that could not be shown, is false.
  virtual bool ask(const Question& question) = 0;
};

}  // namespace zelvo
