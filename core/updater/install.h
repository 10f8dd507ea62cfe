// Installing an update on Linux.
//
// The application is installed in a versions/current layout:
//
//   <prefix>/versions/<version>/...   one folder per installed version
//   <prefix>/current -> versions/<version>   a symbolic link to the active one
//
// and runs from inside one version folder (for example
// <prefix>/versions/1.3.14/bin/vadri-zelvo). An update is a .tar.gz archive
// of one version folder's contents. It is unpacked (only after its signature
// has been verified) into a staging folder under versions/, checked, renamed
// to versions/<new version>, and `current` is switched to it by renaming a new
// link over the old one, so every reader sees the old or the new version. The
// running version's folder stays; the restart then starts the new program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::updater {

struct InstallLayout {
  std::filesystem::path prefix;          // holds `versions` and `current`
  std::filesystem::path running_folder;  // prefix/versions/<running>
  std::filesystem::path program;         // the program's path inside a version folder ("bin/vadri-zelvo")
};

// Finds the layout around the running program (its canonical path): the
// nearest folder above it whose parent is named `versions` and whose
// grandparent holds a symbolic link `current`. The error is the reason in English.
Result<InstallLayout> find_install_layout(const std::filesystem::path& program);

// What an installation changed, so that it can be undone when the new program
// cannot be started.
struct Installed {
  std::filesystem::path folder;   // prefix/versions/<version>
  std::filesystem::path program;  // the new program inside it
  std::filesystem::path current;  // prefix/current
  std::string previous_link;      // the link text of `current` before the switch
};

// The member names of an update archive as `tar --list` prints them, one a
// line: refused at the first absolute name, ".." component or escaped name.
// The error is the reason in English.
Result<void> check_member_names(std::string_view listing);

// Unpacks `archive` (the verified .tar.gz bytes) as version `version` and
// switches `current` to it. Refuses entries with absolute names or ".."
// components, links whose target leaves the version folder, hard links to
// files outside it, device and pipe entries, and an archive without the
// program. On failure nothing in the layout has changed. The error is the
// reason in English.
Result<Installed> install_archive(const InstallLayout& layout, std::string_view version, std::string_view archive);

// Points `current` back to the previous version and removes the new folder
// (after the new program could not be started). Errors are ignored.
void undo_install(const Installed& installed);

}  // namespace zelvo::updater
