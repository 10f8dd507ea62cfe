// The diagnostic log commands: diag_text, diag_reveal and diag_note.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/folders.h"
#include "base/text.h"
#include "commands/command.h"
#include "diag/log.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

namespace fs = std::filesystem;

// Notes from the interface are kept to their first 500 characters.
constexpr std::size_t note_chars = 500;

Outcome diag_text(Context&) { return Answer{Json(diag::read_log_tail())}; }

Outcome diag_reveal(Context& ctx) {
  const auto dir = log_dir();
  if (!dir) return fail("Tanılama kaydı henüz yok.");
  const fs::path file = *dir / diag::log_file_name;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail("Tanılama kaydı henüz boş: bir sorun yaşanınca buraya yazılır.");
  std::error_code ec;
  fs::path target = fs::canonical(file, ec);
  if (ec) target = fs::absolute(file, ec);
  if (auto shown = ctx.app.opener().reveal(target); !shown) return fail(shown.error());
  return ok_null();
}

Outcome diag_note(Context& ctx) {
  diag::write_log_line("ui", cut_chars(ctx.args.text("text"), note_chars));
  return ok_null();
}

}  // namespace

ZELVO_COMMAND("diag_text", diag_text);
ZELVO_COMMAND_OFF_MAIN("diag_reveal", diag_reveal);
ZELVO_COMMAND("diag_note", diag_note);

}  // namespace zelvo::app
