// The interface's answers to the background reader: ocr_done and pdf_bytes.
#include <string>

#include "app_state.h"
#include "commands/command.h"
#include "documents/reading.h"

namespace zelvo::app {

using commands::Answer;
using commands::Bytes;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

Outcome ocr_done(Context& ctx) {
  documents::deliver_reply(ctx.state.pending_ocr, ctx.args.number("id"), ctx.args.opt_text("text"),
                           ctx.args.opt_text("error"));
  return ok_null();
}

Outcome pdf_bytes(Context& ctx) {
  auto bytes = documents::registered_pdf_bytes(ctx.state.pdf_requests, ctx.args.number("id"));
  if (!bytes) return fail(bytes.error());
  return Answer{Bytes(bytes->begin(), bytes->end())};
}

}  // namespace

ZELVO_COMMAND("ocr_done", ocr_done);
ZELVO_COMMAND("pdf_bytes", pdf_bytes);

}  // namespace zelvo::app
