// Installing the agent programs: the installer child processes with their
// cleaned output lines, the vendors' install scripts, the private Node.js
// runtime (downloaded, verified while it arrives, unpacked) and the npm
// install into the private prefix. Every line of progress goes to a line sink.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.h"
#include "base/error.h"
#include "base/http.h"

namespace zelvo::agents {

using LineSink = std::function<void(const std::string& line)>;

// --- installer child processes -------------------------------------------------

// The clean lines of one piece of output: terminal escapes removed (an escape
// before "[" takes the control sequence up to its first ASCII letter with it;
// before anything else only the escape goes), split at every carriage return
// and line feed, trimmed, empty lines dropped.
std::vector<std::string> clean_output_lines(std::string_view text);

// One output stream of an installer, piece by piece: a piece ends at a line
// feed (or, for a very long line, after `max_piece_bytes` on a character
// boundary); each piece is decoded as UTF-8 (invalid sequences become U+FFFD)
// and cleaned. A reader may be given a shorter longest piece (at least 4
// bytes, so that one character always fits).
class InstallerOutput {
 public:
  static constexpr std::size_t max_piece_bytes = 64 * 1024;
  explicit InstallerOutput(std::size_t max_piece = max_piece_bytes) : max_piece_(std::max<std::size_t>(max_piece, 4)) {}
  std::vector<std::string> feed(std::string_view chunk);
  // The end of the stream: the piece without a line feed.
  std::vector<std::string> finish();

 private:
  void take(std::string_view piece, std::vector<std::string>& out);
  std::size_t max_piece_;
  std::string pending_;
  std::size_t scanned_ = 0;  // the front of pending_ known to hold no line feed
};

// Lines a failed run keeps for its message.
inline constexpr std::size_t installer_kept_lines = 8;
// Once the program itself has exited, a child it left behind may hold its
// pipes open: they are read only this much longer.
inline constexpr std::chrono::milliseconds installer_exit_grace{2000};

// What the end of the exit grace does to what the program left running.
enum class AfterExitGrace {
  kill_group,    // an installer's leftovers: its whole group is killed
  stop_reading,  // a login's browser: our pipe ends are closed, the group lives on
};

struct InstallerRun {
  std::string path_value;  // the child's PATH; empty: our environment unchanged
  std::string program;
  std::vector<std::string> args;
  LineSink sink;            // every clean line, in arrival order, from the caller's thread
  std::stop_token stop = {};  // abandons the run: the child's whole group is killed
  std::chrono::milliseconds exit_grace = installer_exit_grace;
  AfterExitGrace after_grace = AfterExitGrace::kill_group;
};

// Set when the run was abandoned through its stop token (the caller words it).
inline constexpr std::string_view installer_abandoned = "Kurulum durduruldu.";

// Runs the program in a process group of its own with standard input from the
// null device. Success when it exits with status 0; otherwise "Kurulum
// başlatılamadı: {}", "Kurulum tamamlanamadı. Son satırlar:" with the last 8
// lines, the system's text when its end cannot be awaited, or
// installer_abandoned.
Result<void> run_installer(const InstallerRun& run);

// --- agents and the private runtime ------------------------------------------

inline constexpr std::string_view node_version = "v24.22.3";

struct NodeArchive {
  std::string_view architecture;  // of the build: "x86_64", "aarch64"
  std::string_view platform_tag;  // "linux-x64"
  // SHA-256 of the release archive, lower-case hex. Empty: no published digest
  // has been verified for this row, and it is never installed.
  std::string_view digest;
};

// One row per platform and architecture the application is built for.
const std::vector<NodeArchive>& node_archive_table();
// The row of an architecture that may be installed: "Bu bilgisayar için
// Node.js paketi tanımlı değil." without a row, a sentence pointing to the
// guide for installing by hand when the row has no verified digest.
Result<NodeArchive> node_archive_for(std::string_view architecture);
// The running build's architecture as the table names it.
std::string_view build_architecture();

// Where the installers fetch from.
struct InstallSources {
  std::string node_dist_base = "https://nodejs.org";  // + "/dist/<version>/<file>"
  // The vendor's web site by kind (the script path of the kind is appended).
  std::function<std::string(AgentKind)> vendor_site;
  // The runtime archive: the build's row of the table unless a test gives one.
  std::optional<NodeArchive> node_archive;
};
InstallSources default_install_sources();

// The two private folders in front of the agent search path:
// tools/node/bin and tools/npm-global/bin.
std::vector<std::filesystem::path> private_tool_dirs(const std::filesystem::path& tools);

// "-fsS" for Cursor agent, "-fsSL" for the others; the script's path on the vendor's site.
std::string_view vendor_curl_options(AgentKind kind);
std::string_view vendor_script_path(AgentKind kind);

// The shell command line of a vendor install: curl writes the script whole
// into `script_file`, and bash runs it only when curl succeeded.
std::string vendor_install_command(AgentKind kind, std::string_view url, const std::filesystem::path& script_file);

// A text in single quotes, each single quote inside written as '\''.
std::string shell_quote(std::string_view text);

struct InstallAgent {
  std::string path_value;
  const http::Client* http = nullptr;
  std::filesystem::path tools;
  LineSink sink;
  AgentKind kind = AgentKind::claude_code;
  std::stop_token stop = {};
  InstallSources sources = default_install_sources();
};

// Runs the install recipe of the kind. A stopped install answers installer_abandoned.
Result<void> install_agent(const InstallAgent& install);

// --- login -------------------------------------------------------------------

// The line a login script runs: the private folders put first on PATH, the
// screen cleared, the program (" auth login" after it for OpenCode).
std::string cli_login_command(AgentKind kind, const std::filesystem::path& program,
                              const std::vector<std::filesystem::path>& private_dirs);

// "#!/bin/bash", the command line, each with a line feed; mode 0755.
Result<void> write_login_script(const std::filesystem::path& path, std::string_view command_line);

}  // namespace zelvo::agents
