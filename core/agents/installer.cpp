#include "agents/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>

#include "agents/environment.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"

namespace zelvo::agents {

namespace fs = std::filesystem;

namespace {

constexpr char kEscape = '\x1b';

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string download_failure(std::string_view why) {
  return fmt::format("İndirme başarısız oldu ({}). İnternet bağlantınızı kontrol edip «Tekrar dene»ye basın.", why);
}

constexpr std::string_view kNoRuntime = "Bu bilgisayar için Node.js paketi tanımlı değil.";
constexpr std::string_view kNoDigest =
    "Node.js paketinin doğrulama özeti bu sürümde tanımlı değil; Gemini CLI'ı Ayarlar'daki kurulum rehberiyle elle "
    "kurun.";
constexpr std::string_view kDigestMismatch =
    "İndirilen dosya doğrulanamadı (bozuk ya da değiştirilmiş). «Tekrar dene»ye basın.";
constexpr std::string_view kMarker = ".zelvo-version";

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

std::uint64_t announced_length(const http::Response& head) {
  const auto value = head.header("Content-Length");
  if (!value) return 0;
  const std::string_view text = trim(*value);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

bool runtime_current(const fs::path& tools) {
  std::error_code ec;
  if (!fs::is_regular_file(tools / "node" / "bin" / "node", ec)) return false;
  auto marker = read_file(tools / "node" / std::string(kMarker));
  return marker && trim(*marker) == node_version;
}

// A row without a verified digest is never installed unchecked.
Result<NodeArchive> checked_row(const NodeArchive& row) {
  if (row.digest.size() != 64) return fail(std::string(kNoDigest));
  return row;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Downloads the archive into `part`, hashing it as it arrives.
Result<void> download_runtime(const InstallAgent& in, const std::string& url, const fs::path& part,
                              std::string_view digest) {
  const LineSink& sink = in.sink;
  std::FILE* file = nullptr;
  std::optional<std::string> failed;
  std::optional<int> bad_status;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::uint64_t last_tenth = 0;
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);

  auto open_file = [&] {
    file = std::fopen(part.c_str(), "wb");
    if (!file) failed = download_failure(errno_text(errno));
    return file != nullptr;
  };
  const http::ChunkSink on_chunk = [&](const http::Response& head, std::string_view chunk) {
    if (!file) {
      if (head.status >= 400 && head.status <= 599) {
        bad_status = head.status;
        return false;
      }
      total = announced_length(head);
      if (!open_file()) return false;
    }
    if (chunk.empty()) return true;
    if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      failed = download_failure(errno_text(errno));
      return false;
    }
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    received += chunk.size();
    if (total != 0) {
      const std::uint64_t tenth = received * 10 / total;
      if (tenth > last_tenth) {
        last_tenth = tenth;
        sink(fmt::format("İndirildi: %{}", tenth * 10));
      }
    }
    return true;
  };
  auto response = in.http->stream(http::Request::get(url), on_chunk, in.stop);
  auto finish = [&](std::string text) -> Result<void> {
    if (file) std::fclose(file);
    file = nullptr;
    remove_quietly(part);
    return fail(std::move(text));
  };
  if (!response) {
    if (response.error().kind == http::Failure::Kind::stopped || in.stop.stop_requested())
      return finish(std::string(installer_abandoned));
    if (failed) return finish(*failed);
    return finish(download_failure(http::transport_error_text(response.error())));
  }
  const int status = bad_status.value_or(response->status);
  if (status >= 400 && status <= 599) return finish(download_failure(fmt::format("HTTP {}", status)));
  if (failed) return finish(*failed);
  if (!file && !open_file()) return finish(*failed);
  if (std::fflush(file) != 0 || std::ferror(file)) return finish(download_failure(errno_text(errno)));
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, sum);
  if (hex(sum, sizeof sum) != digest) return finish(std::string(kDigestMismatch));
  if (std::fclose(file) != 0) {
    file = nullptr;
    return finish(download_failure(errno_text(errno)));
  }
  return {};
}

Result<void> install_runtime(const InstallAgent& in) {
  const auto row = in.sources.node_archive ? checked_row(*in.sources.node_archive)
                                           : node_archive_for(build_architecture());
  if (!row) return fail(row.error());
  std::error_code ec;
  fs::create_directories(in.tools, ec);
  if (ec) return fail(fmt::format("Kurulum klasörü oluşturulamadı: {}", system_text(ec)));
  const std::string name = fmt::format("node-{}-{}", node_version, row->platform_tag);
  const std::string file_name = name + ".tar.gz";
  in.sink(fmt::format("Node.js {} indiriliyor…", node_version));
  const fs::path part = in.tools / (file_name + ".part");
  const std::string url = fmt::format("{}/dist/{}/{}", in.sources.node_dist_base, node_version, file_name);
  if (auto got = download_runtime(in, url, part, row->digest); !got) return got;

  in.sink("Node.js açılıyor…");
  const fs::path unpacked = in.tools / name;
  fs::remove_all(unpacked, ec);  // what an interrupted unpacking left is not mixed in
  auto unpack = run_installer(InstallerRun{"", "/usr/bin/tar", {"-xzf", part.string(), "-C", in.tools.string()},
                                           in.sink, in.stop});
  if (!unpack) {
    remove_quietly(part);
    return unpack;
  }
  fs::remove_all(in.tools / "node", ec);
  fs::rename(unpacked, in.tools / "node", ec);
  remove_quietly(part);
  if (ec) return fail(fmt::format("Node.js yerleştirilemedi: {}", system_text(ec)));
  (void)write_file_atomic(in.tools / "node" / std::string(kMarker), node_version);
  return {};
}

Result<void> install_gemini(const InstallAgent& in) {
  const fs::path bin = private_tool_dirs(in.tools).front();
  if (!runtime_current(in.tools)) {
    if (auto runtime = install_runtime(in); !runtime) return runtime;
  }
  in.sink(fmt::format("{} kuruluyor (birkaç dakika sürebilir)…", agent_info(in.kind).display_name));
  return run_installer(InstallerRun{in.path_value,
                                    (bin / "node").string(),
                                    {(bin / "npm").string(), "install", "-g", "@google/gemini-cli", "--prefix",
                                     (in.tools / "npm-global").string()},
                                    in.sink,
                                    in.stop});
}

// Removes the script files that runs before this one left behind (a run that
// crashed keeps its own): those older than `started` that no running install
// holds locked.
void sweep_script_files(const fs::path& tools, fs::file_time_type started) {
  std::error_code ec;
  for (fs::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".kurulum-") || !name.ends_with(".sh")) continue;
    std::error_code time_ec;
    const auto written = fs::last_write_time(it->path(), time_ec);
    if (time_ec || written >= started) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) remove_quietly(it->path());
    ::close(fd);
  }
}

Result<void> install_by_script(const InstallAgent& in) {
  const auto started = fs::file_time_type::clock::now();
  in.sink(fmt::format("{} kuruluyor…", agent_info(in.kind).display_name));
  std::error_code ec;
  fs::create_directories(in.tools, ec);
  if (ec) return fail(fmt::format("Kurulum klasörü oluşturulamadı: {}", system_text(ec)));
  sweep_script_files(in.tools, started);
  // The script lands whole in a file of this run only (mode 0600) before anything
  // runs it; the run holds it locked so that no other run sweeps it away.
  std::string tmpl = (in.tools / ".kurulum-XXXXXX.sh").string();
  const int fd = ::mkostemps(tmpl.data(), 3, O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Kurulum klasörü oluşturulamadı: {}", errno_text(errno)));
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  struct CloseLater {
    int fd;
    ~CloseLater() { ::close(fd); }
  } held{fd};
  const fs::path script = tmpl;
  const std::string site = in.sources.vendor_site ? in.sources.vendor_site(in.kind) : std::string();
  const std::string url = site + std::string(vendor_script_path(in.kind));
  auto ran = run_installer(InstallerRun{in.path_value,
                                        "/bin/bash",
                                        {"-o", "pipefail", "-c", vendor_install_command(in.kind, url, script)},
                                        in.sink,
                                        in.stop});
  remove_quietly(script);
  return ran;
}

}  // namespace

std::vector<std::string> clean_output_lines(std::string_view text) {
  // Runs between escapes are copied whole, and lines are cut at the next
  // carriage return or line feed found by memchr: a long output costs a few
  // passes, not a test per byte.
  std::string plain;
  plain.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t escape = text.find(kEscape, i);
    if (escape == std::string_view::npos) {
      plain.append(text.substr(i));
      break;
    }
    plain.append(text.substr(i, escape - i));
    i = escape + 1;
    if (i < text.size() && text[i] == '[') {
      ++i;  // the "[", then the sequence up to and with its first letter
      while (i < text.size() && !ascii_letter(text[i])) ++i;
      if (i < text.size()) ++i;
    }
  }
  const char* const base = plain.data();
  const std::size_t size = plain.size();
  const auto next = [&](char c, std::size_t from) -> std::size_t {
    if (from >= size) return size;
    const void* at = std::memchr(base + from, c, size - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - base) : size;
  };
  std::vector<std::string> lines;
  std::size_t cr = next('\r', 0);
  std::size_t lf = next('\n', 0);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(cr, lf);
    const std::string_view piece = trim(std::string_view(plain).substr(start, end - start));
    if (!piece.empty()) lines.emplace_back(piece);
    if (end == size) break;
    start = end + 1;
    if (cr == end) cr = next('\r', start);
    if (lf == end) lf = next('\n', start);
  }
  return lines;
}

void InstallerOutput::take(std::string_view piece, std::vector<std::string>& out) {
  for (auto& line : clean_output_lines(lossy_utf8(piece))) out.push_back(std::move(line));
}

std::vector<std::string> InstallerOutput::feed(std::string_view chunk) {
  std::vector<std::string> out;
  pending_.append(chunk);
  std::size_t from = 0;
  for (;;) {
    // A piece is cut at the same place however the stream arrived: at its
    // line feed, or after the longest piece when the line runs longer. What was
    // kept from earlier chunks has no line feed and is not searched again.
    const auto nl = pending_.find('\n', std::max(from, scanned_));
    const std::size_t end = nl == std::string::npos ? pending_.size() : nl + 1;
    if (end - from <= max_piece_) {
      if (nl == std::string::npos) break;
      take(std::string_view(pending_).substr(from, end - from), out);
      from = end;
      continue;
    }
    const std::string_view rest = std::string_view(pending_).substr(from);
    std::size_t cut = cut_bytes(rest, max_piece_).size();
    if (cut == 0) cut = max_piece_;
    take(rest.substr(0, cut), out);
    from += cut;
  }
  pending_.erase(0, from);
  scanned_ = pending_.size();
  return out;
}

std::vector<std::string> InstallerOutput::finish() {
  std::vector<std::string> out;
  if (!pending_.empty()) take(pending_, out);
  pending_.clear();
  scanned_ = 0;
  return out;
}

Result<void> run_installer(const InstallerRun& run) {
  ProcessOptions options;
  options.argv.push_back(run.program);
  options.argv.insert(options.argv.end(), run.args.begin(), run.args.end());
  if (!run.path_value.empty()) set_command_path(options, run.path_value);
  auto process = Process::spawn(options);
  if (!process) return fail(fmt::format("Kurulum başlatılamadı: {}", process.error()));

  std::stop_source halt;  // kills the group
  std::stop_callback forward(run.stop, [&halt] { halt.request_stop(); });
  // Reading ends `exit_grace` after the installer exited, however long a
  // child it left behind keeps the pipes open.
  const AfterExit after_exit{run.exit_grace, run.after_grace == AfterExitGrace::kill_group, {}};
  std::deque<std::string> last;
  auto deliver = [&](std::vector<std::string> lines) {
    for (auto& line : lines) {
      if (run.stop.stop_requested()) return;  // an abandoned run delivers nothing more
      last.push_back(line);
      if (last.size() > installer_kept_lines) last.pop_front();
      if (run.sink) run.sink(line);
    }
  };
  InstallerOutput out;
  InstallerOutput err;
  ExitStatus status;
  status = process->run([&](std::string_view chunk) { deliver(out.feed(chunk)); },
                        [&](std::string_view chunk) { deliver(err.feed(chunk)); }, halt.get_token(), std::nullopt, {},
                        &after_exit);
  if (run.stop.stop_requested()) return fail(std::string(installer_abandoned));
  deliver(out.finish());
  deliver(err.finish());
  if (status.success()) return {};
  std::string text = "Kurulum tamamlanamadı. Son satırlar:\n";
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (i) text += '\n';
    text += last[i];
  }
  return fail(std::move(text));
}

const std::vector<NodeArchive>& node_archive_table() {
  // The digests are the SHA-256 sums that the release's SHASUMS256.txt
  // publishes; a row stays empty until its sum has been checked against it.
  static const std::vector<NodeArchive> table{
      {"x86_64", "linux-x64", ""},
      {"aarch64", "linux-arm64", ""},
  };
  return table;
}

Result<NodeArchive> node_archive_for(std::string_view architecture) {
  for (const auto& row : node_archive_table())
    if (row.architecture == architecture) return checked_row(row);
  return fail(std::string(kNoRuntime));
}

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "";
#endif
}

InstallSources default_install_sources() {
  InstallSources sources;
  sources.vendor_site = [](AgentKind kind) -> std::string {
    switch (kind) {
      case AgentKind::claude_code: return "https://claude.ai";
      case AgentKind::cursor: return "https://cursor.com";
      case AgentKind::open_code: return "https://opencode.ai";
      case AgentKind::antigravity: return "https://antigravity.google";
      case AgentKind::gemini_cli: break;
    }
    return {};
  };
  return sources;
}

std::vector<fs::path> private_tool_dirs(const fs::path& tools) {
  return {tools / "node" / "bin", tools / "npm-global" / "bin"};
}

std::string_view vendor_curl_options(AgentKind kind) { return kind == AgentKind::cursor ? "-fsS" : "-fsSL"; }

std::string_view vendor_script_path(AgentKind kind) {
  switch (kind) {
    case AgentKind::claude_code: return "/install.sh";
    case AgentKind::antigravity: return "/cli/install.sh";
    case AgentKind::cursor:
    case AgentKind::open_code:
    case AgentKind::gemini_cli: break;
  }
  return "/install";
}

std::string vendor_install_command(AgentKind kind, std::string_view url, const fs::path& script_file) {
  const std::string file = shell_quote(script_file.string());
  return fmt::format("curl {} {} -o {} && bash {}", vendor_curl_options(kind), shell_quote(url), file, file);
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

Result<void> install_agent(const InstallAgent& install) {
  if (install.kind == AgentKind::gemini_cli) return install_gemini(install);
  return install_by_script(install);
}

std::string cli_login_command(AgentKind kind, const fs::path& program, const std::vector<fs::path>& private_dirs) {
  std::string line;
  if (!private_dirs.empty()) {
    line = "export PATH=";
    for (std::size_t i = 0; i < private_dirs.size(); ++i) {
      if (i) line += ':';
      line += shell_quote(private_dirs[i].string());
    }
    line += ":\"$PATH\"; ";
  }
  line += "clear; ";
  line += shell_quote(program.string());
  if (kind == AgentKind::open_code) line += " auth login";
  return line;
}

Result<void> write_login_script(const fs::path& path, std::string_view command_line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("Giriş dosyası yazılamadı: {}", errno_text(errno)));
  const std::string text = fmt::format("#!/bin/bash\n{}\n", command_line);
  if (auto written = write_all(fd, text); !written) {
    ::close(fd);
    return written;
  }
  if (::fchmod(fd, 0755) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace zelvo::agents
