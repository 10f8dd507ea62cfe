// What the portal download commands share: the `uyap-wait` event with the
// wait notifier that sends it, the spooled body of a throttled download, and
// the filing of that body in the document store with its background reading.
//
// A command holds its client's lock around download_to_spool only and files
// the body after releasing it, so other portal commands go on meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "commands/command.h"
#include "documents/store.h"
#include "uyap/download.h"
#include "uyap/uyap.h"

namespace zelvo::app {

inline constexpr std::string_view uyap_wait_event = "uyap-wait";

// Sends `uyap-wait` with the seconds as a bare number; a failure to send is ignored.
void emit_uyap_wait(commands::AppHandle& app, std::uint64_t seconds);

// A wait notifier holding the application handle.
std::function<void(std::uint64_t)> uyap_wait_notifier(std::shared_ptr<commands::AppHandle> app);

// A download's body in an unnamed temporary file, and its content type.
struct SpooledDownload {
  documents::DownloadSpool spool;
  std::string content_type;
};

// The throttled download into a spool, the caller holding the client's lock:
// installs a new wait notifier in the client first (it stays installed).
Result<SpooledDownload> download_to_spool(const std::shared_ptr<commands::AppHandle>& app, uyap::UyapClient& client,
                                          const uyap::DownloadSource& source);

// Files a spooled body in the document store under `source_name` ("UYAP", a
// portal's name) and queues it for background reading; answers the saved path.
commands::Outcome file_download(commands::Context& ctx, std::string_view source_name,
                                const documents::DocumentLabel& label, const SpooledDownload& body);

}  // namespace zelvo::app
