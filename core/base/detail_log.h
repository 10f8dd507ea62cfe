// Where the English descriptions of outside libraries go (libcurl's transfer
// errors, GLib's D-Bus and launcher errors): a user reads a Turkish sentence
// of the failure's kind, and the library's own words go to the diagnostic log
// once the application has set it, nowhere before.
#pragma once

#include <string_view>

namespace zelvo {

// `tag` names the log's tag ("http", "notify", "opener").
using DetailLog = void (*)(std::string_view tag, std::string_view detail);
void set_detail_log(DetailLog log) noexcept;

// Hands the detail to the log that was set; does nothing before. Never throws.
void log_detail(std::string_view tag, std::string_view detail) noexcept;

}  // namespace zelvo
