// Release-making tools for updater tests: minisign key pairs and signatures
// made by the real minisign program, .tar.gz archives written by python3's
// tarfile, and a small versions/current installation in a temp folder.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "fakes/test_env.h"

namespace zelvo::testing {

namespace ufs = std::filesystem;

// Runs a program to its end; a failure stops the test with its output.
inline std::string run_ok(std::vector<std::string> argv, const std::string& stdin_data = {}) {
  ProcessOptions options;
  options.argv = std::move(argv);
  auto out = run_and_capture(options, {}, std::chrono::seconds(60), stdin_data);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_TRUE(out->status.success()) << options.argv[0] << ": " << out->err;
  return out->out;
}

inline std::string base64_of(std::string_view data) {
  return run_ok({"python3", "-c", "import sys,base64; sys.stdout.write(base64.b64encode(sys.stdin.buffer.read()).decode())"},
                std::string(data));
}

struct KeyPair {
  ufs::path pub;
  ufs::path sec;
  // The configured form: base64 of the whole .pub file.
  std::string configured() const { return base64_of(slurp(pub)); }
};

// A password-less key pair made by `minisign -G -W` in `dir`.
inline KeyPair make_key_pair(const ufs::path& dir) {
  ufs::create_directories(dir);
  KeyPair k{dir / "key.pub", dir / "key.sec"};
  run_ok({"minisign", "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.sec.string()});
  return k;
}

// The .minisig text of `file`: prehashed (`minisign -S`) or legacy (`-S -l`).
inline std::string sign_file(const KeyPair& key, const ufs::path& file, bool legacy = false) {
  const ufs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  std::vector<std::string> argv{"minisign", "-S", "-s", key.sec.string(), "-m", file.string(), "-x", sig.string()};
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  run_ok(argv);
  return slurp(sig);
}

// Entries of an archive: {"name", "type": file|dir|symlink|hardlink, "data", "mode", "target"}.
inline void make_tarball(const ufs::path& out, const Json& entries) {
  static constexpr std::string_view script = R"(
import io, json, sys, tarfile
out, entries = sys.argv[1], json.loads(sys.stdin.read())
with tarfile.open(out, "w:gz") as tar:
    for e in entries:
        info = tarfile.TarInfo(e["name"])
        info.mode = e.get("mode", 0o644)
        kind = e.get("type", "file")
        data = e.get("data", "").encode()
        if kind == "dir":
            info.type = tarfile.DIRTYPE
            info.mode = e.get("mode", 0o755)
        elif kind == "symlink":
            info.type = tarfile.SYMTYPE
            info.linkname = e["target"]
        elif kind == "hardlink":
            info.type = tarfile.LNKTYPE
            info.linkname = e["target"]
        elif kind == "fifo":
            info.type = tarfile.FIFOTYPE
        else:
            info.size = len(data)
        tar.addfile(info, io.BytesIO(data) if kind == "file" else None)
)";
  run_ok({"python3", "-c", std::string(script), out.string()}, dump_json(entries));
}

// The contents of a good release: the program and a data file.
inline Json good_release_entries(std::string_view version) {
  return Json::array({
      {{"name", "bin"}, {"type", "dir"}},
      {{"name", "bin/vadri-zelvo"}, {"data", "#!/bin/sh\necho " + std::string(version) + "\n"}, {"mode", 0755}},
      {{"name", "share/zelvo/VERSION"}, {"data", std::string(version)}},
      {{"name", "share/zelvo/latest"}, {"type", "symlink"}, {"target", "VERSION"}},
  });
}

// <prefix>/versions/<version>/bin/vadri-zelvo and <prefix>/current -> versions/<version>.
inline ufs::path make_installation(const ufs::path& prefix, const std::string& version) {
  const ufs::path program = prefix / "versions" / version / "bin/vadri-zelvo";
  put(program, "#!/bin/sh\necho " + version + "\n");
  ::chmod(program.c_str(), 0755);
  put(prefix / "versions" / version / "share/zelvo/VERSION", version);
  ufs::create_directory_symlink("versions/" + version, prefix / "current");
  return program;
}

// Every path below `root` with what it is: file contents, link targets, folders.
inline std::map<std::string, std::string> snapshot(const ufs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = ufs::recursive_directory_iterator(root, ec); !ec && it != ufs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[rel] = "-> " + ufs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = "file " + slurp(it->path());
  }
  return out;
}

}  // namespace zelvo::testing
