/*
 * Derives a stable identity and a readable name for this computer. compute_device_id takes the raw
 * id from the first source that yields text and returns only its salted hash. When no machine-id
 * file helps, raw_device_id keeps an id of its own in the support folder, so that later calls find
 * the same one. The name comes separately from the host settings.
 */
#include <sodium.h>
#include <unistd.h>

#include <climits>
#include <system_error>

#include <fmt/format.h>

#include "auth/auth.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"

namespace zelvo::auth {

namespace fs = std::filesystem;

namespace {

// Fixed for every computer and every sign-in; changing it changes every device_id.
constexpr std::string_view device_salt = "zelvo-cihaz-tuzu-01";
// Stops the build when an edit changes the salt's length; a change of the same length goes
// unnoticed.
static_assert(device_salt.size() == 19);

std::string first_line(std::string_view text) {
  const auto lf = text.find('\n');
  return std::string(trim(text.substr(0, lf)));
}

}  // namespace

std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.pipe_stdin = false;  // the null device: an empty standard input
  auto captured = run_and_capture(options);
  if (!captured || !captured->status.success()) return std::nullopt;
  return lossy_utf8(captured->out);
}

std::string raw_device_id(const fs::path& support_dir, const DeviceSources& sources) {
  for (const auto& file : sources.machine_id_files) {
    if (auto text = read_file(file)) {
      std::string id = first_line(lossy_utf8(*text));
      if (!id.empty()) return id;
    }
  }
  const fs::path file = support_dir / "device-id";
  if (auto text = read_file(file)) {
    std::string id(trim(lossy_utf8(*text)));
    if (!id.empty()) return id;
  }
  std::string fresh = random_alnum(32);
  // The error_code overload keeps a failed folder creation from throwing. If the id cannot be
  // stored, the next call makes a different one.
  std::error_code ec;
  fs::create_directories(support_dir, ec);
  (void)write_file_atomic(file, fresh);  // the fresh id serves this sign-in in any case
  return fresh;
}

std::string hash_device_id(std::string_view raw_id) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(device_salt.data()), device_salt.size());
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(raw_id.data()), raw_id.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  std::string hex;
  // {:02x} pads to two digits, so byte 10 gives "0a" and 32 bytes always give 64 characters.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string compute_device_id(const fs::path& support_dir, const DeviceSources& sources) {
  return hash_device_id(raw_device_id(support_dir, sources));
}

std::string clean_computer_name(std::string_view name) {
  std::string out(cut_chars(trim(name), 100));
  if (out.empty()) return "Bilgisayar";
  return out;
}

std::string computer_name() {
  std::string name;
  if (auto pretty = run_capture("hostnamectl", {"--pretty"})) name = std::string(trim(*pretty));
  if (name.empty()) {
    // The zeroed buffer is offered one byte short, so a zero ends the text even when the name
    // fills it.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) name = lossy_utf8(host);
  }
  return clean_computer_name(name);
}

}  // namespace zelvo::auth
