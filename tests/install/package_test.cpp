// The Debian package CPack makes of this build, read back by dpkg-deb,
// readelf, dpkg (which package holds each linked library), appstreamcli and
// lintian.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/text.h"
#include "fakes/test_env.h"
#include "installation.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "libfoo (>= 1), libbar | libbaz" -> {libfoo, libbar, libbaz}
std::set<std::string> package_names(const std::string& depends) {
  std::set<std::string> out;
  std::string name;
  bool in_version = false;
  for (char c : depends + ",") {
    if (c == '(') in_version = true;
    if (c == ')') in_version = false;
    if (in_version) continue;
    if (c == ',' || c == '|' || c == ' ') {
      if (!name.empty()) out.insert(name.substr(0, name.find(':')));
      name.clear();
    } else if (c != ')') {
      name += c;
    }
  }
  return out;
}

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-package-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir_ = tmpl;
    const Ran made = run_program({"cpack", "--config", (binary_dir() / "CPackConfig.cmake").string(), "-B", dir_.string()},
                                 std::chrono::seconds(240));
    ASSERT_TRUE(made.ok()) << made.shown();
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".deb") deb_ = e.path();
    ASSERT_FALSE(deb_.empty()) << made.shown();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A control field of the package.
  std::string field(const std::string& name) {
    const Ran r = run_program({"dpkg-deb", "--field", deb_.string(), name});
    EXPECT_TRUE(r.ok()) << r.shown();
    return std::string(r.out.substr(0, r.out.find_last_not_of('\n') + 1));
  }
  fs::path dir_, deb_;
};

TEST_F(Package, IsAFlatLayoutUnderUsrThatDependsOnWhatItLinks) {
  const Ran arch = run_program({"dpkg", "--print-architecture"});
  ASSERT_TRUE(arch.ok());
  EXPECT_EQ(deb_.filename(), "vadri-zelvo_" + build_version() + "_" + lines_of(arch.out).at(0) + ".deb");
  const Ran info = run_program({"dpkg-deb", "--info", deb_.string()});
  ASSERT_TRUE(info.ok()) << info.shown();
  EXPECT_EQ(field("Package"), "vadri-zelvo");
  EXPECT_EQ(field("Version"), build_version());

  // Every entry lies under /usr, and these are among them.
  const Ran contents = run_program({"dpkg-deb", "--contents", deb_.string()});
  ASSERT_TRUE(contents.ok()) << contents.shown();
  std::map<std::string, std::string> entries;  // path -> link target ("" for others)
  for (const auto& line : lines_of(contents.out)) {
    const auto dot = line.find(" ./");
    ASSERT_NE(dot, std::string::npos) << line;
    std::string path = line.substr(dot + 1);
    std::string target;
    if (const auto arrow = path.find(" -> "); arrow != std::string::npos) {
      target = path.substr(arrow + 4);
      path.resize(arrow);
    }
    EXPECT_TRUE(path.starts_with("./usr/")) << path;
    EXPECT_EQ(path.find("versions"), std::string::npos) << path;
    entries[path] = target;
  }
  const std::string id = bundle_id();
  EXPECT_EQ(entries["./usr/bin/vadri-zelvo"], "../lib/vadri-zelvo/vadri-zelvo");
  const std::string expected[] = {"./usr/lib/vadri-zelvo/vadri-zelvo", "./usr/lib/vadri-zelvo/zelvo-pdf-text",
                                  "./usr/share/applications/" + id + ".desktop", "./usr/share/metainfo/" + id + ".metainfo.xml",
                                  "./usr/share/icons/hicolor/32x32/apps/" + id + ".png",
                                  "./usr/share/icons/hicolor/128x128/apps/" + id + ".png",
                                  "./usr/share/icons/hicolor/128x128@2/apps/" + id + ".png",
                                  "./usr/share/icons/hicolor/scalable/apps/" + id + ".svg",
                                  "./usr/share/doc/vadri-zelvo/copyright", "./usr/share/doc/vadri-zelvo/changelog.gz"};
  for (const auto& path : expected) EXPECT_TRUE(entries.contains(path)) << path;

  // The files as installed: stripped binaries, an entry that runs the program
  // from PATH, and metainfo that fits the entry and icons beside it.
  const fs::path root = dir_ / "root";
  ASSERT_TRUE(run_program({"dpkg-deb", "-x", deb_.string(), root.string()}).ok());
  std::set<std::string> needed;  // "x86_64-linux-gnu/libfoo.so.1": the folder and the file the loader uses
  for (const char* program : {"usr/lib/vadri-zelvo/vadri-zelvo", "usr/lib/vadri-zelvo/zelvo-pdf-text"}) {
    const Ran sections = run_program({"readelf", "--section-headers", "--wide", (root / program).string()});
    ASSERT_TRUE(sections.ok()) << sections.shown();
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << program << " keeps debug information";
    // The libraries the binary names (NEEDED), where the loader finds them.
    std::set<std::string> sonames;
    const Ran dynamic = run_program({"readelf", "--dynamic", "--wide", (root / program).string()});
    ASSERT_TRUE(dynamic.ok()) << dynamic.shown();
    for (const auto& line : lines_of(dynamic.out)) {
      const auto l = line.find("(NEEDED)") != std::string::npos ? line.find('[') : std::string::npos;
      if (l != std::string::npos) sonames.insert(line.substr(l + 1, line.find(']', l) - l - 1));
    }
    const Ran loaded = run_program({"ldd", (root / program).string()});
    ASSERT_TRUE(loaded.ok()) << loaded.shown();
    for (const auto& line : lines_of(loaded.out)) {
      // "\tlibfoo.so.1 => /lib/x86_64-linux-gnu/libfoo.so.1 (0x...)"
      const auto arrow = line.find(" => /");
      if (arrow == std::string::npos || !sonames.contains(std::string(trim(line.substr(0, arrow))))) continue;
      const fs::path library = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
      needed.insert((library.parent_path().filename() / library.filename()).string());
    }
  }
  // And the libraries the application opens on first use: libcurl with its
  // first transfer, libzip with its first ZIP file, libxlsxwriter with its
  // first workbook.
  for (const char* opened : {"libcurl.so.4", "libzip.so.4", "libxlsxwriter.so.4"}) needed.insert(opened);
  EXPECT_EQ(entry_keys(root / "usr/share/applications" / (id + ".desktop")).at("Exec"), "vadri-zelvo");
  const Ran tree = run_program({"appstreamcli", "validate-tree", "--no-net", root.string()});
  EXPECT_TRUE(tree.ok()) << tree.shown();

  // The dependencies: the package of every library a binary loads (as dpkg
  // knows it on this machine), the emoji font, and nothing essential.
  const std::set<std::string> depends = package_names(field("Depends"));
  ASSERT_FALSE(needed.empty());
  std::vector<std::string> search{"dpkg", "--search"};
  for (const auto& library : needed) search.push_back("*/" + library);
  const Ran owners = run_program(search);
  ASSERT_TRUE(owners.ok()) << owners.shown();
  std::set<std::string> linked;
  for (const auto& line : lines_of(owners.out)) {
    const auto colon = line.find(": /");
    if (colon == std::string::npos) continue;
    for (const auto& name : package_names(line.substr(0, colon))) linked.insert(name);
  }
  for (const auto& package : linked) EXPECT_TRUE(depends.contains(package)) << package << " is linked but not a dependency";
  EXPECT_TRUE(depends.contains("fonts-noto-color-emoji"));
  const Ran essential = run_program({"dpkg-query", "--show", "--showformat", "${Package} ${Essential}\\n"});
  ASSERT_TRUE(essential.ok()) << essential.shown();
  for (const auto& line : lines_of(essential.out)) {
    if (!line.ends_with(" yes")) continue;
    const std::string name = line.substr(0, line.find(' '));
    EXPECT_FALSE(depends.contains(name)) << "depends on the essential package " << name;
  }

  const Ran lint = run_program({"lintian", "--fail-on", "error", deb_.string()}, std::chrono::seconds(240));
  EXPECT_TRUE(lint.ok()) << lint.shown();
  for (const auto& line : lines_of(lint.out)) EXPECT_FALSE(line.starts_with("E: ")) << line;
}

}  // namespace
}  // namespace zelvo::testing
