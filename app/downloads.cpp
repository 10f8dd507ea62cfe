#include "downloads.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "background_reading.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::AppHandle;
using commands::Context;
using commands::Outcome;

void emit_uyap_wait(AppHandle& app, std::uint64_t seconds) { (void)emit_to_ui(app, uyap_wait_event, Json(seconds)); }

std::function<void(std::uint64_t)> uyap_wait_notifier(std::shared_ptr<AppHandle> app) {
  return [app = std::move(app)](std::uint64_t seconds) {
    if (app) emit_uyap_wait(*app, seconds);
  };
}

Result<SpooledDownload> download_to_spool(const std::shared_ptr<AppHandle>& app, uyap::UyapClient& client,
                                          const uyap::DownloadSource& source) {
  client.wait_notifier = uyap_wait_notifier(app);
  auto spool = documents::store_spool(app ? settings::load_settings().download_dir : std::nullopt);
  if (!spool) return fail(fmt::format(fmt::runtime(documents::msg::kDocumentWrite), spool.error()));
  auto downloaded = uyap::uyap_download_document(client, source, [&spool](std::string_view chunk) -> Result<void> {
    if (auto appended = spool->append(chunk); !appended)
      return fail(fmt::format(fmt::runtime(documents::msg::kDocumentWrite), appended.error()));
    return {};
  });
  if (!downloaded) return fail(std::move(downloaded.error()));
  return SpooledDownload{std::move(*spool), std::move(downloaded->content_type)};
}

Outcome file_download(Context& ctx, std::string_view source_name, const documents::DocumentLabel& label,
                      const SpooledDownload& body) {
  auto stored = documents::store_downloaded_file(settings::load_settings().download_dir, source_name, label, body.spool,
                                                 body.content_type);
  if (!stored) return fail(stored.error());
  start_text_reading(ctx.app_ref, ctx.state, {std::filesystem::path(*stored)});
  return Answer{Json(*stored)};
}

}  // namespace zelvo::app
