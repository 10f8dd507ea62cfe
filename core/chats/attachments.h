// The files and folders attached to a tab: comparing paths as paths, adding
// and removing entries of a session's list, and the probes the attaching
// commands make of the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chats/session.h"

namespace zelvo::chats {

// Whether two paths are the same path component by component, without
// touching the disk: runs of "/" count as one, a trailing "/" and "."
// components (except a leading one of a relative path) do not count, ".."
// stays; bytes are compared exactly.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Appends each path, in order, unless an equal one is already attached
// (those appended by the same call included); the stored form is the one
// first given.
void attach_paths(ChatSession& session, const std::vector<std::filesystem::path>& paths);

// The attached paths as display text (invalid UTF-8 shown as U+FFFD), in order.
std::vector<std::string> folder_texts(const ChatSession& session);

// Removes every attached path whose display text is exactly `text`.
void detach_path(ChatSession& session, std::string_view text);

// Whether the path names an existing folder, links followed.
bool is_existing_folder(const std::filesystem::path& path);

// The dropped items that can be attached, in order: not empty, absolute, and
// existing (links followed).
std::vector<std::filesystem::path> usable_dropped_paths(const std::vector<std::string>& items);

// true for a regular file, false for anything else that exists (a folder, a
// device), nothing when the path cannot be examined; links are followed.
std::optional<bool> is_file_probe(const std::filesystem::path& path);

}  // namespace zelvo::chats
