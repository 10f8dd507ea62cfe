// The embedded web-search view: the vendor's search page in a child webview
// labelled "search" over an area of the main window.
#pragma once

#include <string>

#include "base/error.h"
#include "commands/command.h"

namespace zelvo::app {

inline constexpr std::string_view search_view_label = "search";

// Closes the view when it exists; a failure to close is ignored.
void close_search_view(commands::AppHandle& app);

// A link the view may load: an absolute https:// address, or http:// to this
// computer. "Geçersiz adres: {}" otherwise.
Result<void> check_search_link(const std::string& url);

}  // namespace zelvo::app
