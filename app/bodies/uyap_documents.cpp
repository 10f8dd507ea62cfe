// The document download of the lawyer portal: the throttled download into a
// spool under `uyap_client`'s lock, then, with the lock released, the filing
// in the document store and the queueing for background reading.
#include <optional>
#include <utility>

#include "app_state.h"
#include "commands/command.h"
#include "documents/store.h"
#include "downloads.h"
#include "uyap/download.h"
#include "uyap/uyap.h"

namespace zelvo::app {

using commands::Context;
using commands::Outcome;

namespace {

Outcome uyap_download(Context& ctx) {
  auto label = documents::parse_document_label(ctx.args.json("label"));
  if (!label) return fail(label.error());
  std::optional<SpooledDownload> body;
  {
    auto guard = ctx.state.uyap_client.lock();
    auto downloaded = download_to_spool(ctx.app_ref, **guard,
                                        uyap::UyapDocument{ctx.args.text("caseId"), ctx.args.text("documentId")});
    if (!downloaded) return fail(std::move(downloaded.error()));
    body = std::move(*downloaded);
  }
  return file_download(ctx, "UYAP", *label, *body);
}

}  // namespace

ZELVO_COMMAND("uyap_download", uyap_download);

}  // namespace zelvo::app
