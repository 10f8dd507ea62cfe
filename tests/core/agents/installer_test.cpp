// The installers against real programs: shell scripts as installers, real
// curl and bash fetching vendor scripts from a loopback server, and a real
// tar archive standing in for the Node.js runtime, served from loopback.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "agents/installer.h"
#include "base/process.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"

namespace zelvo::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::put;
using testing::slurp;

// The lines a sink saw, readable from other threads while a run goes on.
class Lines {
 public:
  // The returned function holds a bare pointer to this object, so the object must outlive each run
  // that was given the sink. The lock lets a server handler or the test thread look at the lines
  // while a run is still adding to them.
  LineSink sink() {
    return [this](const std::string& line) {
      std::lock_guard l(m_);
      lines_.push_back(line);
    };
  }
  // Hands out a copy made under the lock, so a caller can compare it at leisure while more lines
  // arrive.
  std::vector<std::string> all() const {
    std::lock_guard l(m_);
    return lines_;
  }
  std::size_t size() const {
    std::lock_guard l(m_);
    return lines_.size();
  }
  void clear() {
    std::lock_guard l(m_);
    lines_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// Signal 0 sends nothing and only asks whether the process exists. A killed process whose parent
// has not yet collected it still answers, so the state letter in its stat line is read too, and Z
// counts as gone. The program name stands in parentheses and may itself contain one, hence the
// search from the right; the letter follows after ") ", two characters on. Text without a
// parenthesis also counts as gone.
bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

Result<CapturedOutput> capture(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  return run_and_capture(options);
}

// sha256sum prints 64 hex digits, then the file name. If the program cannot be run the result is
// empty, which Runtime::SetUp catches by checking the length.
std::string sha256_of(const fs::path& file) {
  auto out = capture({"sha256sum", file.string()});
  return out ? out->out.substr(0, 64) : std::string();
}

TEST(CleanOutputLines, RemovesEscapesSplitsAndDropsBlankLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // An escape followed by [ goes up to and including its closing letter, so \x1b[1;32m disappears
  // whole. Before other characters just the escape byte goes, which is why the title sequence
  // leaves its text and its \x07 behind. A carriage return ends a line as a line feed does: a
  // progress display that overwrites itself becomes three lines, and the blank ones that \r\n
  // produces are dropped.
  const std::vector<Case> cases{
      {"\x1b[1;32mKuruldu\x1b[0m tamam\n", {"Kuruldu tamam"}},
      {"%10\r%50\r%100\n", {"%10", "%50", "%100"}},
      {"\x1b]0;başlık\x07 metin", {"]0;başlık\x07 metin"}},
      {"  \t \n\t\n", {}},
      {"a\r\n\r\nb", {"a", "b"}},
      {"\x1b[31", {}},                   // no letter: the rest of the text goes
      {"\x1b" "x\x1b", {"x"}},           // only the escape goes
      {"\u00a0 boşluk \u3000\n", {"boşluk"}},  // Unicode white space is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(clean_output_lines(c.text), c.lines) << c.text;
}

TEST(InstallerOutput, PiecesEndAtLineFeedsAndInvalidBytesAreReplaced) {
  InstallerOutput out;
  // The unfinished "ik" stays inside the object and is joined with the "i" that opens the next
  // read.
  EXPECT_EQ(out.feed("bir\nik"), (std::vector<std::string>{"bir"}));
  // \xff can never occur in UTF-8 and is replaced at once. \xc3 opens a two-byte character whose
  // second byte may still come, so it is held back until finish() gives up on it and returns the
  // replacement character.
  EXPECT_EQ(out.feed("i\xff\n\xc3"), (std::vector<std::string>{"iki\uFFFD"}));
  EXPECT_EQ(out.finish(), (std::vector<std::string>{"\uFFFD"}));
  // A line that never ends is handed on in bounded pieces.
  const std::string endless(InstallerOutput::max_piece_bytes * 2 + 5, 'x');
  // Two full pieces come out and five bytes stay behind for finish(). The same object is used
  // after an earlier finish(), so this also shows that nothing of the previous stream is left in
  // it.
  const auto pieces = out.feed(endless);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), InstallerOutput::max_piece_bytes);
  EXPECT_EQ(out.finish(), (std::vector<std::string>{"xxxxx"}));
}

// A line longer than a piece is cut at the same place whether it came in one
// read or in many (a read that brought its line feed once kept it whole).
TEST(InstallerOutput, ALongLineIsCutAlikeHoweverItArrives) {
  const std::size_t max = InstallerOutput::max_piece_bytes;
  // The first line splits into max and 4000 characters. The last one is exactly max long and must
  // give one piece, with no empty piece for the line feed that follows it.
  const std::string stream = std::string(max + 4000, 'x') + "\nson\n" + std::string(max, 'y') + "\n";
  // Each line as its first character and length, so that a failure stays readable.
  const auto shape = [](const std::vector<std::string>& lines) {
    std::vector<std::pair<char, std::size_t>> out;
    for (const auto& line : lines) out.emplace_back(line.front(), line.size());
    return out;
  };
  const std::vector<std::pair<char, std::size_t>> expected = {{'x', max}, {'x', 4000}, {'s', 3}, {'y', max}};
  // Reads of a byte or a few: what is kept of the line is not searched again for each one.
  for (const std::size_t read : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{4096}, max + 1}) {
    InstallerOutput out;
    std::vector<std::string> lines;
    // The last read may be shorter than the others, as substr stops at the end of the stream. A
    // read size of max + 1 puts the cut inside a read, while one byte at a time puts it between
    // two reads.
    for (std::size_t at = 0; at < stream.size(); at += read)
      for (auto& line : out.feed(std::string_view(stream).substr(at, read))) lines.push_back(std::move(line));
    for (auto& line : out.finish()) lines.push_back(std::move(line));
    EXPECT_EQ(shape(lines), expected) << "reads of " << read;
  }
}

// Gives each test a temporary home with a directory for its own programs, and collects what runs
// print in lines_. Tests that run more than once must clear lines_ themselves if they compare its
// whole content.
class Installer : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    bin_ = root() / "bin";
    // The tools directory is merely named here and not created, so an install on a fresh home has
    // to make it.
    tools_ = root() / "tools";
    fs::create_directories(bin_);
  }
  // Writes a shell script under bin_ and marks it executable, so that its path can be started
  // directly as a program.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = bin_ / name;
    put(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  Result<void> run(const fs::path& program, std::vector<std::string> args = {}, std::stop_token stop = {},
                   std::chrono::milliseconds grace = installer_exit_grace) {
    // The empty first field leaves the child with the PATH of the test process. The choice of what
    // happens after the grace keeps its default; a test that needs another one builds its own
    // InstallerRun.
    return run_installer(InstallerRun{"", program.string(), std::move(args), lines_.sink(), stop, grace});
  }
  fs::path bin_;
  fs::path tools_;
  Lines lines_;
};

TEST_F(Installer, AFailedRunKeepsItsLastEightLines) {
  auto r = run(script("twenty", "i=1; while [ $i -le 20 ]; do echo \"satır $i\"; i=$((i+1)); done; exit 1"));
  ASSERT_FALSE(r);
  std::vector<std::string> tail;
  // Of 20 lines the last eight are 13 to 20. The sink must still have had all 20, as the limit
  // applies to the error text alone.
  for (int i = 13; i <= 20; ++i) tail.push_back(fmt::format("satır {}", i));
  EXPECT_EQ(r.error(), fmt::format("Kurulum tamamlanamadı. Son satırlar:\n{}", fmt::join(tail, "\n")));
  EXPECT_EQ(lines_.size(), 20u);

  r = run(script("silent", "exit 2"));
  ASSERT_FALSE(r);
  // A failure without output keeps the heading and its line feed, with nothing after them.
  EXPECT_EQ(r.error(), "Kurulum tamamlanamadı. Son satırlar:\n");

  // Death by a signal counts as a failed run just like a non-zero exit status, and the output
  // written before it still reaches the message.
  r = run(script("killed", "echo son; kill -9 $$"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Kurulum tamamlanamadı. Son satırlar:\nson");

  // A program that does not exist fails before there is any output, so it has a message of its own
  // instead of the list of last lines.
  r = run(bin_ / "yok");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Kurulum başlatılamadı: ")) << r.error();
}

TEST_F(Installer, BothStreamsReachTheSinkInArrivalOrder) {
  // Each line waits until the sink has seen the one before it.
  const fs::path seen = root() / "seen";
  // {0} becomes the marker path and {1} the number of the line to wait for. The loop gives up
  // after 2000 rounds of 5 ms, about ten seconds, so a line that never reaches the sink fails the
  // test and does not hang it. The text is formatted through fmt::runtime because it is not a
  // compile-time constant.
  const std::string wait_for = "n=0; while [ ! -e {0}.{1} ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done";
  const fs::path p = script(
      "two", fmt::format("echo 'bir'\n{0}\necho '\x1b[33miki\x1b[0m' >&2\n{1}\necho üç\n{2}\necho dört >&2\nexit 0",
                         fmt::format(fmt::runtime(wait_for), seen.string(), 1),
                         fmt::format(fmt::runtime(wait_for), seen.string(), 2),
                         fmt::format(fmt::runtime(wait_for), seen.string(), 3)));
  std::vector<std::string> got;
  auto r = run_installer(InstallerRun{"", p.string(), {}, [&](const std::string& line) {
                                        got.push_back(line);
                                        // The marker carries the count after the new line was
                                        // added: "bir" creates seen.1, which lets the script print
                                        // "iki". Without this exchange both pipes could hold data
                                        // at once and their order would be undefined.
                                        put(fmt::format("{}.{}", seen.string(), got.size()), "");
                                      }});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(got, (std::vector<std::string>{"bir", "iki", "üç", "dört"}));
}

TEST_F(Installer, TheChildsPathIsSetOnlyWhenGiven) {
  const fs::path p = script("path", "echo \"$PATH\"");
  // A PATH of directories without programs does no harm here, because the script names /bin/sh in
  // full and echo is built into the shell.
  ASSERT_TRUE(run_installer(InstallerRun{"/a:/b", p.string(), {}, lines_.sink()}));
  ASSERT_TRUE(run_installer(InstallerRun{"", p.string(), {}, lines_.sink()}));
  EXPECT_EQ(lines_.all(), (std::vector<std::string>{"/a:/b", std::getenv("PATH")}));
}

TEST_F(Installer, AChildLeftBehindHoldsThePipesOnlyForTheGrace) {
  // The child keeps the pipes open until told to go on, then leaves a mark.
  const fs::path pid = root() / "pid";
  const fs::path go = root() / "go";
  const fs::path lived = root() / "lived";
  // The part in parentheses runs in the background and inherits both output pipes. The script
  // itself records that child's pid, prints one line and exits with 0, so the end of the program
  // and the end of its output fall apart.
  const fs::path p = script(
      "leaves", fmt::format("(n=0; while [ ! -e {0} ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done; "
                            "[ -e {0} ] && touch {1}) &\necho $! > {2}\necho bitti\nexit 0",
                            go.string(), lived.string(), pid.string()));
  for (const auto after : {AfterExitGrace::kill_group, AfterExitGrace::stop_reading}) {
    SCOPED_TRACE(after == AfterExitGrace::kill_group ? "kill_group" : "stop_reading");
    // Both files may remain from the previous round. An old go would release the new child at
    // once, and an old lived would look like a mark from it.
    fs::remove(go);
    fs::remove(lived);
    lines_.clear();
    // The shortened grace of 100 ms is what ends the reading, since the child keeps the pipes
    // open. The run still succeeds, because the program itself exited with 0.
    InstallerRun installer{"", p.string(), {}, lines_.sink(), {}, 100ms};
    installer.after_grace = after;
    auto r = run_installer(installer);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(lines_.all(), (std::vector<std::string>{"bitti"}));
    const int left = std::stoi(slurp(pid));
    put(go, "");
    if (after == AfterExitGrace::kill_group) {
      // The wait for the child's end comes before the look at its mark; checked the other way
      // round, a child that was still alive could leave the mark after the check.
      EXPECT_TRUE(eventually([&] { return process_gone(left); }));
      EXPECT_FALSE(fs::exists(lived));
    } else {
      // Here the child must survive the run: it notices go, leaves its mark and then ends by
      // itself.
      EXPECT_TRUE(eventually([&] { return fs::exists(lived); }));
      EXPECT_TRUE(eventually([&] { return process_gone(left); }));
    }
  }
}

TEST_F(Installer, AnAbandonedRunKillsTheWholeGroupAndDeliversNoMore) {
  const fs::path pid = root() / "pid";
  std::stop_source stop;
  Result<void> r;
  std::thread runner([&] {
    // The shell waits for a sleep in the background, so the run would last a minute if nobody
    // stopped it. The pid recorded is that of the sleep and not of the shell, which is how the
    // test can tell that the whole group was killed.
    r = run(script("hangs", fmt::format("sleep 60 & echo $! > {}\necho başladı\nwait", pid.string())), {},
            stop.get_token());
  });
  // Stopping earlier could catch the script before it has printed its line or recorded the pid
  // that is read below.
  ASSERT_TRUE(eventually([&] { return lines_.size() == 1 && fs::exists(pid) && !slurp(pid).empty(); }));
  stop.request_stop();
  // The other thread writes r, so r may be read only after the join.
  runner.join();
  EXPECT_EQ(r.error(), installer_abandoned);
  EXPECT_EQ(lines_.all(), (std::vector<std::string>{"başladı"}));
  const int left = std::stoi(slurp(pid));
  EXPECT_TRUE(eventually([&] { return process_gone(left); }));
}

// --- vendor scripts -------------------------------------------------------------

class VendorScript : public Installer {
 protected:
  // Describes an install that finds the system's curl and bash but fetches from the loopback
  // server. The site is the same for every kind, so the paths requested differ only in what the
  // installer appends. The function stored in it points to this fixture.
  InstallAgent install(AgentKind kind) {
    InstallAgent in;
    in.path_value = "/usr/bin:/bin";
    in.tools = tools_;
    in.sink = lines_.sink();
    in.kind = kind;
    in.sources.vendor_site = [this](AgentKind) { return server_.url("/site"); };
    return in;
  }
  void SetUp() override {
    Installer::SetUp();
    out_ = root() / "out";
  }
  testing::LoopbackServer server_;
  fs::path out_;
};

TEST_F(VendorScript, CurlOptionsPerKindAndTheScriptFileOfTheRun) {
  // Inside single quotes a quote cannot be escaped, so s'1.sh closes the quotes, adds \' and opens
  // them again. The && keeps bash from starting when curl fails.
  EXPECT_EQ(vendor_install_command(AgentKind::cursor, "https://x/install", "/t/s'1.sh"),
            R"(curl -fsS 'https://x/install' -o '/t/s'\''1.sh' && bash '/t/s'\''1.sh')");
  // Redirects are followed by every kind but Cursor agent, whose script is the
  // redirect's own body then.
  server_.on("GET", "/real", [this](const testing::RawRequest&, testing::Exchange& ex) {
    // bash sets $0 to the script file it was given, so the script can report the mode and the path
    // of its own file while that file still exists.
    ex.reply(200, fmt::format("echo yönlendirilen\nstat -c %a \"$0\" > {0}.mode\necho \"$0\" > {0}.path\n",
                              out_.string()));
  });
  for (const auto& [kind, path] : std::vector<std::pair<AgentKind, std::string>>{
           {AgentKind::claude_code, "/site/install.sh"},
           {AgentKind::open_code, "/site/install"},
           {AgentKind::antigravity, "/site/cli/install.sh"},
           {AgentKind::cursor, "/site/install"}}) {
    lines_.clear();
    server_.on("GET", path, [this](const testing::RawRequest&, testing::Exchange& ex) {
      // The redirect's body is itself a valid script. curl -f fails only from status 400 upwards,
      // so without the option to follow redirects this body is saved and run, and the line printed
      // shows which path was taken.
      ex.reply(302, "echo yönlendirme gövdesi\n", {{"Location", server_.url("/real")}});
    });
    auto r = install_agent(install(kind));
    ASSERT_TRUE(r) << r.error();
    const std::string name(agent_info(kind).display_name);
    if (kind == AgentKind::cursor) {
      EXPECT_EQ(lines_.all(), (std::vector<std::string>{name + " kuruluyor…", "yönlendirme gövdesi"}));
      continue;
    }
    EXPECT_EQ(lines_.all(), (std::vector<std::string>{name + " kuruluyor…", "yönlendirilen"}));
    EXPECT_EQ(slurp(out_.string() + ".mode"), "600\n");
    // echo ended the path with a line feed, which is cut off here.
    const fs::path file = slurp(out_.string() + ".path").substr(0, slurp(out_.string() + ".path").size() - 1);
    EXPECT_EQ(file.parent_path(), tools_);
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(testing::names_in(tools_).empty());
}

TEST_F(VendorScript, AnInstallSweepsTheScriptFilesEarlierRunsLeftBehind) {
  const auto now = fs::file_time_type::clock::now();
  struct Leftover {
    std::string name;
    fs::file_time_type written;
    bool locked;  // by a run still going
    bool kept;
  };
  // The first row is the only one to be swept: it has the full name pattern, is older than the run
  // and is not locked. Each other row breaks one condition: a held lock, a later time, another
  // extension, no leading dot.
  const std::vector<Leftover> leftovers{
      {".kurulum-eskiA1.sh", now - 1h, false, false},
      {".kurulum-kilit1.sh", now - 1h, true, true},
      {".kurulum-yeniB2.sh", now + 1h, false, true},
      {".kurulum-eski.txt", now - 1h, false, true},
      {"kurulum-eski.sh", now - 1h, false, true},
  };
  std::vector<int> held;
  for (const auto& l : leftovers) {
    put(tools_ / l.name, "echo eski\n");
    fs::last_write_time(tools_ / l.name, l.written);
    if (!l.locked) continue;
    const int fd = ::open((tools_ / l.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description and not to the process. It therefore
    // counts against a second open of the same file even though the installer runs in this
    // process, but only while the descriptor stays open, so it is kept in held until the install
    // is over.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  server_.on("GET", "/site/install.sh",
             [](const testing::RawRequest&, testing::Exchange& ex) { ex.reply(200, "echo kuruldu\n"); });
  auto r = install_agent(install(AgentKind::claude_code));
  // Closed before the assertions, so that a failing one does not leave the descriptors open.
  for (const int fd : held) ::close(fd);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> kept;
  for (const auto& l : leftovers)
    if (l.kept) kept.push_back(l.name);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(testing::names_in(tools_), kept);
}

TEST_F(VendorScript, ATruncatedScriptNeverRuns) {
  server_.on("GET", "/site/install.sh", [this](const testing::RawRequest&, testing::Exchange& ex) {
    const std::string start = fmt::format("touch {}\n", out_.string());
    // The reply promises 500 bytes more than it sends. The part that does arrive is a complete
    // command that would create out_, so a shell that ran the partial download would be noticed.
    ex.send_raw(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", start.size() + 500, start));
    ex.close();
  });
  auto r = install_agent(install(AgentKind::claude_code));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Kurulum tamamlanamadı. Son satırlar:\n")) << r.error();
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_TRUE(testing::names_in(tools_).empty());

  server_.on("GET", "/site/install.sh", [](const testing::RawRequest&, testing::Exchange& ex) { ex.reply(404, "yok"); });
  r = install_agent(install(AgentKind::claude_code));
  ASSERT_FALSE(r);
  // With -f curl turns the 404 into exit status 22, and -S prints the error in spite of -s, so it
  // appears among the last lines.
  EXPECT_TRUE(r.error().starts_with("Kurulum tamamlanamadı. Son satırlar:\ncurl: (22)")) << r.error();
}

// --- the private Node.js runtime ----------------------------------------------

class Runtime : public Installer {
 protected:
  // Builds a small archive with the layout of a release and takes its digest afterwards, since the
  // version in the directory name and the test's own paths change the bytes. The node program in
  // it is a shell script that writes each argument in brackets, so a wrongly split argument would
  // show. The npm file is never executed itself; it is handed to node as the first argument.
  void SetUp() override {
    Installer::SetUp();
    // A release archive whose node program records how npm was run.
    const fs::path staging = root() / "staging";
    const fs::path top = staging / fmt::format("node-{}-linux-x64", node_version);
    put(top / "bin" / "node",
        fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > {}\necho 'added 1 package'\n",
                    (root() / "npm-args").string()));
    put(top / "bin" / "npm", "// npm\n");
    put(top / "LICENSE", std::string(3000, 'L'));
    ::chmod((top / "bin" / "node").c_str(), 0755);
    archive_ = root() / "node.tar.gz";
    // With -C the entries start at the node-… directory and not at the temporary path above it.
    auto made = capture({"tar", "-czf", archive_.string(), "-C", staging.string(), top.filename().string()});
    ASSERT_TRUE(made && made->status.success());
    bytes_ = slurp(archive_);
    digest_ = sha256_of(archive_);
    ASSERT_EQ(digest_.size(), 64u);
  }
  // The archive row is given explicitly, so the result does not depend on the machine or on the
  // built-in table. The client is passed by pointer and belongs to the fixture.
  InstallAgent install() {
    InstallAgent in;
    in.path_value = "/usr/bin:/bin";
    in.tools = tools_;
    in.sink = lines_.sink();
    in.kind = AgentKind::gemini_cli;
    in.http = &http_;
    in.sources.node_dist_base = server_.url();
    in.sources.node_archive = NodeArchive{"x86_64", "linux-x64", digest_};
    return in;
  }
  std::string archive_path() const { return fmt::format("/dist/{0}/node-{0}-linux-x64.tar.gz", node_version); }
  void serve_whole() {
    server_.on("GET", archive_path(),
               [this](const testing::RawRequest&, testing::Exchange& ex) { ex.reply(200, bytes_); });
  }
  std::vector<std::string> first_install_tail() const {
    return {"Node.js açılıyor…", "Gemini CLI kuruluyor (birkaç dakika sürebilir)…", "added 1 package"};
  }
  std::string npm_args() const {
    return fmt::format("[{}][install][-g][@google/gemini-cli][--prefix][{}]", (tools_ / "node/bin/npm").string(),
                       (tools_ / "npm-global").string());
  }

  http::Client http_ = *http::Client::create();
  testing::LoopbackServer server_;
  fs::path archive_;
  std::string bytes_;
  std::string digest_;
};

TEST_F(Runtime, AFirstInstallDownloadsVerifiesUnpacksAndRunsTheRuntimesOwnNpm) {
  // Ten pieces, each sent once the line of the one before has arrived.
  server_.on("GET", archive_path(), [this](const testing::RawRequest&, testing::Exchange& ex) {
    ex.send_raw(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", bytes_.size()));
    // Rounding up makes each piece at least a tenth of the whole: 1001 bytes give nine pieces of
    // 101 and a last one of 92. Rounded down to 100, the first piece would stay just under 10% and
    // its progress line would not come.
    const std::size_t piece = (bytes_.size() + 9) / 10;
    for (std::size_t i = 0; i < 10; ++i) {
      // The first piece waits for the line that announces the download, the second for %10 as
      // well, and so on. Sent without waiting, pieces could arrive together and share a single
      // progress line.
      if (!eventually([&] { return lines_.size() >= i + 1; })) return;
      ex.send_raw(std::string_view(bytes_).substr(i * piece, piece));
    }
    ex.close();
  });
  auto r = install_agent(install());
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> want{fmt::format("Node.js {} indiriliyor…", node_version)};
  for (int p = 10; p <= 100; p += 10) want.push_back(fmt::format("İndirildi: %{}", p));
  for (auto& l : first_install_tail()) want.push_back(l);
  EXPECT_EQ(lines_.all(), want);
  EXPECT_EQ(slurp(root() / "npm-args"), npm_args());
  EXPECT_EQ(slurp(tools_ / "node" / ".zelvo-version"), "v24.22.3");
  EXPECT_EQ(slurp(tools_ / "node" / "LICENSE"), std::string(3000, 'L'));
  EXPECT_EQ(testing::names_in(tools_), (std::vector<std::string>{"node"}));
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(Runtime, ProgressNeedsALengthAndOnePieceGivesOneLine) {
  server_.on("GET", archive_path(), [this](const testing::RawRequest&, testing::Exchange& ex) {
    // A chunked reply carries no total length, so no percentage can be worked out and the progress
    // lines are left out.
    ex.begin_chunked(200);
    ex.chunk(std::string_view(bytes_).substr(0, 100));
    ex.chunk(std::string_view(bytes_).substr(100));
    ex.end_chunked();
  });
  ASSERT_TRUE(install_agent(install()));
  std::vector<std::string> want{fmt::format("Node.js {} indiriliyor…", node_version)};
  for (auto& l : first_install_tail()) want.push_back(l);
  EXPECT_EQ(lines_.all(), want);

  // Another version in the marker: downloaded again, in one piece this time.
  put(tools_ / "node" / ".zelvo-version", "v22.0.0");
  lines_.clear();
  serve_whole();
  ASSERT_TRUE(install_agent(install()));
  // A body that arrives at once gives the final %100 and not ten lines; it belongs directly after
  // the announcement.
  want.insert(want.begin() + 1, "İndirildi: %100");
  EXPECT_EQ(lines_.all(), want);
}

TEST_F(Runtime, ACurrentRuntimeOnlyRunsNpm) {
  serve_whole();
  ASSERT_TRUE(install_agent(install()));
  // White space around the version in the marker must not cause another download.
  for (const std::string marker : {"v24.22.3", " \n v24.22.3\t\n"}) {
    put(tools_ / "node" / ".zelvo-version", marker);
    lines_.clear();
    ASSERT_TRUE(install_agent(install()));
    EXPECT_EQ(lines_.all(), (std::vector<std::string>{"Gemini CLI kuruluyor (birkaç dakika sürebilir)…", "added 1 package"}));
  }
  EXPECT_EQ(server_.request_count(), 1u);
  // Without its program the runtime is fetched again.
  fs::remove(tools_ / "node" / "bin" / "node");
  // The marker still names the right version, so it is the missing node program that causes the
  // second request.
  ASSERT_TRUE(install_agent(install()));
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(Runtime, ABadDigestDeletesTheDownloadAndKeepsTheOldRuntime) {
  put(tools_ / "node" / "bin" / "node", "eski");
  put(tools_ / "node" / ".zelvo-version", "v20.0.0");
  server_.on("GET", archive_path(), [this](const testing::RawRequest&, testing::Exchange& ex) {
    std::string changed = bytes_;
    // Flipping one bit leaves the length as it was, so nothing but the digest can reveal the
    // change.
    changed[changed.size() / 2] ^= 1;
    ex.reply(200, changed);
  });
  auto r = install_agent(install());
  EXPECT_EQ(r.error(), "İndirilen dosya doğrulanamadı (bozuk ya da değiştirilmiş). «Tekrar dene»ye basın.");
  EXPECT_EQ(testing::names_in(tools_), (std::vector<std::string>{"node"}));
  // The old program is still in place, so the runtime is replaced only after the new archive has
  // been verified.
  EXPECT_EQ(slurp(tools_ / "node" / "bin" / "node"), "eski");

  server_.on("GET", archive_path(), [](const testing::RawRequest&, testing::Exchange& ex) { ex.reply(404); });
  r = install_agent(install());
  EXPECT_EQ(r.error(), "İndirme başarısız oldu (HTTP 404). İnternet bağlantınızı kontrol edip «Tekrar dene»ye basın.");
  EXPECT_EQ(testing::names_in(tools_), (std::vector<std::string>{"node"}));

  server_.on("GET", archive_path(), [this](const testing::RawRequest&, testing::Exchange& ex) {
    // The connection closes after 50 bytes of the promised length. This has to be reported as a
    // failed download and not as a wrong digest, and the partial file must be gone.
    ex.send_raw(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", bytes_.size(), bytes_.substr(0, 50)));
    ex.close();
  });
  r = install_agent(install());
  EXPECT_TRUE(r.error().starts_with("İndirme başarısız oldu (")) << r.error();
  EXPECT_EQ(testing::names_in(tools_), (std::vector<std::string>{"node"}));
}

TEST_F(Runtime, ARowWithoutAVerifiedDigestIsNeverInstalled) {
  serve_whole();
  InstallAgent in = install();
  in.sources.node_archive = NodeArchive{"x86_64", "linux-x64", ""};
  const std::string no_digest =
      "Node.js paketinin doğrulama özeti bu sürümde tanımlı değil; Gemini CLI'ı Ayarlar'daki kurulum rehberiyle elle "
      "kurun.";
  EXPECT_EQ(install_agent(in).error(), no_digest);
  // The server was ready to deliver, so a count of zero shows that the refusal comes before any
  // request.
  EXPECT_EQ(server_.request_count(), 0u);
  for (const auto& row : node_archive_table()) {
    SCOPED_TRACE(row.platform_tag);
    // A row may lack its digest, but one that is present must have the 64 characters of a SHA-256
    // in hex. The lookup then has to refuse the first sort and return the second.
    EXPECT_TRUE(row.digest.empty() || row.digest.size() == 64);
    EXPECT_TRUE(row.platform_tag.starts_with("linux-"));
    const auto found = node_archive_for(row.architecture);
    if (row.digest.empty()) EXPECT_EQ(found, fail(no_digest));
    else EXPECT_EQ(found->platform_tag, row.platform_tag);
  }
  EXPECT_EQ(node_archive_for("sparc64"), fail("Bu bilgisayar için Node.js paketi tanımlı değil."));
}

// --- login scripts ---------------------------------------------------------------

TEST(LoginCommand, QuotesEveryPathAndAddsTheKindsWords) {
  const std::vector<fs::path> dirs{"/t/node/bin", "/t/o'neil/npm-global/bin"};
  // Each directory is quoted separately and the colons stay outside. "$PATH" is in double quotes
  // so that it expands when the script runs. With no directories the export is left out
  // altogether.
  EXPECT_EQ(cli_login_command(AgentKind::claude_code, "/Users/o'neil/bin/claude", dirs),
            R"(export PATH='/t/node/bin':'/t/o'\''neil/npm-global/bin':"$PATH"; clear; '/Users/o'\''neil/bin/claude')");
  EXPECT_EQ(cli_login_command(AgentKind::open_code, "/b/opencode", {}), "clear; '/b/opencode' auth login");
  for (AgentKind kind : {AgentKind::gemini_cli, AgentKind::antigravity})
    EXPECT_EQ(cli_login_command(kind, "/b/x", {}), "clear; '/b/x'");
  // Without the quotes an empty argument would vanish from the command line.
  EXPECT_EQ(shell_quote(""), "''");
}

TEST_F(Installer, ALoginScriptIsRewrittenWholeAndExecutable) {
  const fs::path path = root() / "claude-giris.command";
  // The old content is longer than the new, so bytes left over from it would show up in the
  // comparison. The old mode matters as well: a mode passed when opening a file has no effect on
  // one that already exists.
  put(path, std::string(500, 'x'));
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(write_login_script(path, "clear; '/b/claude'"));
  EXPECT_EQ(slurp(path), "#!/bin/bash\nclear; '/b/claude'\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions along with the set-id and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The parent directory is missing and is not created on the way, so the write fails with a
  // message.
  EXPECT_TRUE(write_login_script(root() / "yok" / "a.command", "x").error().starts_with("Giriş dosyası yazılamadı: "));
}

}  // namespace
}  // namespace zelvo::agents
