// Start-up of the real program as a subprocess, without a display: it places
// the data directory, opens the vault, migrates a legacy address, prints its
// lines and then stops with 101 because there is no window system.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/vault_files.hpp"
#include "support/subprocess.hpp"
#include "tuq/desktop/build_config.hpp"
#include "tuq/store/store.hpp"

namespace tuq::desktop::test {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with its contents at the end. mkdtemp creates it with
// mode 0700, which the file mode tests count on when they look at the ancestor of the data
// directory.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tuq-startup-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// No display, no test switches, nothing from the caller's data directories.
Environment headless(const Scratch& scratch) {
  // Starts from the caller's environment and takes out what would change the outcome. A switch
  // exported in the developer's shell would otherwise add a mode line and break the tests that
  // compare the whole list of lines.
  Environment env = Environment::current();
  env.unset("DISPLAY").unset("WAYLAND_DISPLAY").unset("APPDATA").unset("XDG_DATA_HOME");
  env.unset("TUQ_SELFTEST").unset("TUQ_FLOWTEST");
  // Nothing creates this directory beforehand, so the home_local_share case also shows that
  // missing parents are made.
  env.set("HOME", (scratch.path() / "home").string());
  return env;
}

// What is kept of a finished child. The tests compare status and lines; output goes into the
// failure messages.
struct ProgramRun {
  ExitStatus status;
  std::vector<std::string> lines;
  std::string output;
};

// Runs the desktop program to its end and copies the results out, so they outlive the Subprocess.
// The working directory matters because a relative data directory is resolved against it. The
// start check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns
// a value.
ProgramRun run_program(const Environment& env, const fs::path& cwd) {
  Subprocess child({TUQ_DESKTOP_BIN}, env, cwd.string());
  EXPECT_TRUE(child.started());
  ProgramRun run;
  run.status = child.wait();
  run.lines = child.lines();
  run.output = child.output();
  return run;
}

// Adds the quotes but escapes nothing, so it matches the program's output just for paths without a
// backslash or a quote. The test with such a path spells out its expected line by hand.
std::string quoted(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

// Opens a vault directly, without the program, making the parent directories first. Callers that
// prepare a vault do so in an inner block, so that their handle is gone before the program starts.
store::Store open_store(const fs::path& db) {
  fs::create_directories(db.parent_path());
  auto opened = store::Store::open(db.string());
  EXPECT_TRUE(opened.ok());
  return std::move(opened).value();
}

// Reads the address back once the program has ended; nullopt means that no address is stored. It
// goes through open_store, which makes missing directories, so check that a file exists before
// calling this.
std::optional<std::string> stored_server_url(const fs::path& db) {
  store::Store store = open_store(db);
  auto value = store.get_meta("server_url");
  EXPECT_TRUE(value.ok());
  return *value;
}

// The last line of a start that got past the data directory and the vault. It goes with exit code
// 101 and depends on headless() having removed both display variables.
constexpr const char* kNoDisplay =
    "[tuq] 起不了桌面框架：连不上图形显示（没有 DISPLAY / WAYLAND_DISPLAY，或者打不开）";

// ---- where the data directory goes ----

struct DirCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  // nullopt leaves APPDATA unset, while an empty string sets it to nothing; the table expects
  // different places for the two.
  std::optional<std::string> appdata;  // relative to the scratch dir unless empty
  bool invalid_appdata;                // APPDATA holds bytes that are not UTF-8
  bool xdg;                            // XDG_DATA_HOME set (to scratch/xdg)
  const char* expected;                // the db path; relative to scratch, or to cwd with "./"
};

class DataDirTest : public ::testing::TestWithParam<DirCase> {};

// Runs the program once per row and checks the place twice: the file must exist on disk, and the
// printed path must be the one the rule gives.
TEST_P(DataDirTest, OpensTheVaultWhereTheRuleSays) {
  const DirCase& c = GetParam();
  Scratch scratch;
  const fs::path cwd = scratch.path() / "cwd";
  fs::create_directories(cwd);
  Environment env = headless(scratch);
  if (c.invalid_appdata) {
    // The byte 0xff never occurs in UTF-8. The row expects such a value to be passed over in
    // favour of XDG_DATA_HOME.
    env.set("APPDATA", (scratch.path() / "bad\xff").string());
  } else if (c.appdata) {
    // The empty value is passed as it is. Joined to the scratch path it would become an absolute
    // directory and the relative case would not be tested.
    env.set("APPDATA", c.appdata->empty() ? "" : (scratch.path() / *c.appdata).string());
  }
  if (c.xdg) env.set("XDG_DATA_HOME", (scratch.path() / "xdg").string());

  const ProgramRun run = run_program(env, cwd);
  // A child ended by a signal has no exit code to compare, so this comes first.
  ASSERT_TRUE(run.status.exited) << run.output;
  EXPECT_EQ(run.status.code, 101) << run.output;

  const std::string expected(c.expected);
  const bool in_cwd = expected.rfind("./", 0) == 0;
  // For "./tuq/tuq.db" the program is expected to print "tuq/tuq.db", without the "./", and the
  // file to lie at cwd/tuq/tuq.db. For the other rows the printed path and the path on disk are
  // the same.
  const fs::path shown = in_cwd ? fs::path(expected.substr(2)) : scratch.path() / expected;
  const fs::path on_disk = in_cwd ? cwd / expected.substr(2) : shown;
  EXPECT_TRUE(fs::is_regular_file(on_disk)) << on_disk;
  const std::vector<std::string> want = {
      "[tuq] 本地库：" + quoted(shown),
      "[tuq] 服务端：" + std::string(build::kDefaultServerUrl),
      kNoDisplay,
  };
  EXPECT_EQ(run.lines, want) << run.output;
}

// XDG_DATA_HOME is set in the first two rows although it is not used there: that is what shows
// APPDATA taking precedence, even when empty.
INSTANTIATE_TEST_SUITE_P(
    Rule, DataDirTest,
    ::testing::Values(DirCase{"appdata_set", "roaming", false, true, "roaming/tuq/tuq.db"},
                      DirCase{"appdata_empty_is_relative", "", false, true, "./tuq/tuq.db"},
                      DirCase{"appdata_not_unicode", std::nullopt, true, true, "xdg/tuq/tuq.db"},
                      DirCase{"xdg_data_home", std::nullopt, false, true, "xdg/tuq/tuq.db"},
                      DirCase{"home_local_share", std::nullopt, false, false,
                              "home/.local/share/tuq/tuq.db"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, WithoutHomeOrAppdataUsesTheCurrentDirectory) {
  Scratch scratch;
  const fs::path cwd = scratch.path() / "cwd";
  fs::create_directories(cwd);
  Environment env = headless(scratch);
  // headless() has already removed APPDATA and XDG_DATA_HOME, so this takes away the last variable
  // that could name a place.
  env.unset("HOME");
  const ProgramRun run = run_program(env, cwd);
  EXPECT_EQ(run.status.code, 101) << run.output;
  EXPECT_TRUE(fs::is_regular_file(cwd / "tuq" / "tuq.db"));
  ASSERT_FALSE(run.lines.empty());
  // Here the "./" is part of the printed path, unlike in the row with an empty APPDATA.
  EXPECT_EQ(run.lines[0], "[tuq] 本地库：\"./tuq/tuq.db\"");
}

// A name SQLite would read as a URI ("file:…?mode=memory") still names a file
// on disk: the vault is never opened somewhere it does not last.
TEST(Startup, AnAppdataThatLooksLikeASqliteUriStillNamesAFile) {
  Scratch scratch;
  const fs::path cwd = scratch.path() / "cwd";
  fs::create_directories(cwd);
  Environment env = headless(scratch);
  // A relative name, so the directory is made under cwd. Read as a URI it would ask SQLite for a
  // database in memory, and then no file would appear at the path checked below.
  env.set("APPDATA", "file:vault?mode=memory&");
  const ProgramRun run = run_program(env, cwd);
  EXPECT_EQ(run.status.code, 101) << run.output;
  EXPECT_TRUE(fs::is_regular_file(cwd / "file:vault?mode=memory&" / "tuq" / "tuq.db"))
      << run.output;
}

// ---- the data directory is the owner's and this program's alone ----

mode_t mode_of(const fs::path& path) {
  // The mask drops the file type and keeps the setuid, setgid and sticky bits, so comparing with
  // 0700 also demands that none of those is set.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The umask most systems start with, for the tests of file modes.
class OpenUmask {
 public:
  // The umask belongs to the whole process and is inherited by children, so it reaches the program
  // under test. With 022 a plain mkdir gives 0755 and a plain new file 0644; under a stricter
  // umask such as 077 the mode tests would pass even if the program did nothing about modes.
  OpenUmask() : saved_(::umask(022)) {}
  ~OpenUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(Startup, TheDataDirectoryAndTheVaultAreTheOwnersAlone) {
  OpenUmask umask;
  Scratch scratch;
  const fs::path dir = scratch.path() / "tuq";
  Environment env = headless(scratch);
  env.set("APPDATA", scratch.path().string());
  const ProgramRun run = run_program(env, scratch.path());
  EXPECT_EQ(run.status.code, 101) << run.output;
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "tuq.db"), 0600u);
  // The webview directory is already there when the start fails for lack of a display.
  EXPECT_EQ(mode_of(dir / "webview"), 0700u);
  EXPECT_EQ(mode_of(scratch.path()), 0700u) << "an ancestor is left as it was";
}

TEST(Startup, AVaultThatOthersCouldReadIsMadePrivate) {
  OpenUmask umask;
  Scratch scratch;
  const fs::path dir = scratch.path() / "tuq";
  {
    // The address is a marker: reading it back at the end shows that the vault was tightened in
    // place and not replaced by a new one.
    store::Store store = open_store(dir / "tuq.db");
    ASSERT_TRUE(store.set_meta("server_url", "https://vault.example.org").ok());
  }
  fs::create_directories(dir / "webview");
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(dir / "tuq.db", fs::perms(0664));
  // The journal is empty, so SQLite finds nothing in it to roll back into the database.
  std::ofstream(dir / "tuq.db-journal").close();  // left over from a crash
  fs::permissions(dir / "tuq.db-journal", fs::perms(0644));
  Environment env = headless(scratch);
  env.set("APPDATA", scratch.path().string());
  const ProgramRun run = run_program(env, scratch.path());
  EXPECT_EQ(run.status.code, 101) << run.output;
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "tuq.db"), 0600u);
  EXPECT_EQ(mode_of(dir / "webview"), 0700u);
  EXPECT_EQ(stored_server_url(dir / "tuq.db"), "https://vault.example.org");
}

// What SQLite writes beside the database takes the database's mode.
TEST(Startup, TheJournalsOfAPrivateVaultArePrivateToo) {
  // Calls the two helpers in this process instead of starting the program, because the journals
  // have to be looked at while a transaction is open.
  OpenUmask umask;
  Scratch scratch;
  const fs::path db = scratch.path() / "tuq" / "tuq.db";
  ASSERT_TRUE(make_private_dir(db.parent_path()).ok());
  ASSERT_TRUE(make_private_db(db).ok());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  // DELETE keeps a tuq.db-journal file, WAL keeps tuq.db-wal and tuq.db-shm, so both kinds of side
  // file are covered.
  for (const char* mode : {"DELETE", "WAL"}) {
    const std::string journal = std::string("PRAGMA journal_mode=") + mode;
    ASSERT_EQ(sqlite3_exec(raw, journal.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // A write held open inside a transaction keeps the journal on disk.
    ASSERT_EQ(sqlite3_exec(raw,
                           "BEGIN IMMEDIATE; CREATE TABLE IF NOT EXISTS t(x);"
                           "INSERT INTO t VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int found = 0;
    for (const auto& file : fs::directory_iterator(db.parent_path())) {
      if (file.path().filename().string().rfind("tuq.db-", 0) != 0) continue;
      ++found;
      EXPECT_EQ(mode_of(file.path()), 0600u) << file.path() << " in " << mode;
    }
    // Without this the loop would pass when it had found no side file to check.
    EXPECT_GT(found, 0) << mode;
    // Ends the transaction before the next turn, since SQLite cannot switch to WAL inside one.
    ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(raw);
}

// A second program on a data directory in use stops before the database.
TEST(Startup, ADataDirectoryInUseEndsASecondStartWithCodeOne) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "tuq";
  fs::create_directories(dir);
  // The test plays the first program by locking the directory itself. An flock lasts until every
  // descriptor of the same open file is closed; O_CLOEXEC keeps the child from carrying a copy
  // past its exec.
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // LOCK_NB makes a lock that is already taken fail the test at once instead of hanging it.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Environment env = headless(scratch);
  env.set("APPDATA", scratch.path().string());
  const ProgramRun second = run_program(env, scratch.path());
  ::close(held);
  EXPECT_EQ(second.status.code, 1);
  const std::vector<std::string> want = {
      "[tuq] 数据目录 " + quoted(dir) +
      " 已经有一个栖云在用：同一个数据目录只能开一个栖云，这个不再启动"};
  // The refusal is the whole output: there is no vault line and no server line.
  EXPECT_EQ(second.lines, want) << second.output;
  EXPECT_FALSE(fs::exists(dir / "tuq.db")) << "the database was touched";

  // Once it is free, the directory opens as usual.
  const ProgramRun after = run_program(env, scratch.path());
  EXPECT_EQ(after.status.code, 101) << after.output;
  EXPECT_TRUE(fs::exists(dir / "tuq.db"));
}

// ---- tuq-use-server ----

TEST(UseServer, StoresTheAddressInTheFileStartUpOpens) {
  OpenUmask umask;
  Scratch scratch;
  const fs::path cwd = scratch.path() / "cwd";
  fs::create_directories(cwd);
  Environment env = headless(scratch);
  // The same URI-like name as in the start-up test, so the tool and the program are held to the
  // same file.
  env.set("APPDATA", "file:vault?mode=memory&");
  Subprocess tool({TUQ_USE_SERVER_BIN, "https://vault.example.org/"}, env, cwd.string());
  ASSERT_TRUE(tool.started());
  const ExitStatus status = tool.wait();
  EXPECT_EQ(status.code, 0) << tool.output();
  const fs::path db = cwd / "file:vault?mode=memory&" / "tuq" / "tuq.db";
  // Has to come before stored_server_url, which would make the missing directories itself.
  ASSERT_TRUE(fs::is_regular_file(db)) << tool.output();
  // The argument ended in "/", and the stored address does not.
  EXPECT_EQ(stored_server_url(db), "https://vault.example.org");
  EXPECT_EQ(mode_of(db.parent_path()), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
}

// A running program holds the data directory: the tool refuses as a second
// start does and leaves the vault alone; once free, it stores the address.
TEST(UseServer, RefusesWhileTheDataDirectoryIsInUse) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "tuq";
  {
    // An earlier address that differs from the tool's argument, so an unwanted write would show.
    store::Store store = open_store(dir / "tuq.db");
    ASSERT_TRUE(store.set_meta("server_url", "https://before.example.org").ok());
  }
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Environment env = headless(scratch);
  env.set("APPDATA", scratch.path().string());
  // Does for the tool what run_program does for the desktop program. It is called twice with the
  // same argument, once with the lock held and once after its release, so the lock is the one
  // thing that differs.
  const auto use_server = [&] {
    Subprocess tool({TUQ_USE_SERVER_BIN, "https://vault.example.org/"}, env,
                    scratch.path().string());
    EXPECT_TRUE(tool.started());
    ProgramRun run;
    run.status = tool.wait();
    run.lines = tool.lines();
    run.output = tool.output();
    return run;
  };
  const ProgramRun refused = use_server();
  ::close(held);
  EXPECT_EQ(refused.status.code, 1);
  const std::vector<std::string> want = {
      "[tuq] 数据目录 " + quoted(dir) +
      " 已经有一个栖云在用：同一个数据目录只能开一个栖云，这个不再启动"};
  EXPECT_EQ(refused.lines, want) << refused.output;
  // Reads the vault between the two runs; after the second one the old address would be gone
  // either way.
  EXPECT_EQ(stored_server_url(dir / "tuq.db"), "https://before.example.org");

  const ProgramRun stored = use_server();
  EXPECT_EQ(stored.status.code, 0) << stored.output;
  EXPECT_EQ(stored_server_url(dir / "tuq.db"), "https://vault.example.org");
}

// ---- the test-mode switches ----

struct SwitchCase {
  const char* name;
  // In both switches nullopt leaves the variable unset, which is not the same as a blank value.
  std::optional<std::string> selftest;
  std::optional<std::string> flowtest;
  std::vector<std::string> lines;  // the mode lines, in order
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, PrintsOneLinePerModeThatIsOn) {
  const SwitchCase& c = GetParam();
  Scratch scratch;
  Environment env = headless(scratch);
  env.set("APPDATA", scratch.path().string());
  if (c.selftest) env.set("TUQ_SELFTEST", *c.selftest);
  if (c.flowtest) env.set("TUQ_FLOWTEST", *c.flowtest);
  const ProgramRun run = run_program(env, scratch.path());
  EXPECT_EQ(run.status.code, 101) << run.output;
  std::vector<std::string> modes;
  for (const std::string& line : run.lines) {
    // Picks out the lines with the word that both mode lines share. The vault, server and display
    // lines do not contain it, so this test does not depend on their text.
    if (line.find("模式") != std::string::npos) modes.push_back(line);
  }
  EXPECT_EQ(modes, c.lines) << run.output;
}

const std::string kSelf = "[tuq] 自检模式：界面启动后会跑一遍命令面自检";
const std::string kFlow = "[tuq] 流程自检模式：界面启动后会跑一遍成功路径";

// A value of nothing but white space is off, the wide space U+3000 included. Other text is on,
// even "0" and "false". With both on, the self-test line comes first.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(SwitchCase{"both_off", std::nullopt, std::nullopt, {}},
                      SwitchCase{"spaces_only_is_off", " \t\u3000", std::nullopt, {}},
                      SwitchCase{"zero_is_on", "0", std::nullopt, {kSelf}},
                      SwitchCase{"false_is_on", std::nullopt, "false", {kFlow}},
                      SwitchCase{"both_self_first", "1", "1", {kSelf, kFlow}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures before the shared state exists ----

TEST(Startup, ANewerSchemaEndsWithCodeOneAndTheStoresText) {
  Scratch scratch;
  const fs::path db = scratch.path() / "tuq" / "tuq.db";
  {
    store::Store store = open_store(db);
    // Writes a version above the 1 that the expected message names as known. The store is closed
    // at the end of the block, before the program opens the file.
    ASSERT_TRUE(store.set_meta("schema_version", "99").ok());
  }
  Environment env = headless(scratch);
  env.set("APPDATA", scratch.path().string());
  const ProgramRun run = run_program(env, scratch.path());
  ASSERT_TRUE(run.status.exited);
  // Code 1 tells a start that failed at the vault from one that got as far as the missing display,
  // which ends with 101.
  EXPECT_EQ(run.status.code, 1);
  const std::vector<std::string> want = {
      "[tuq] 打不开本地库 " + quoted(db) +
      "：本地库的版本（99）比这个客户端认识的（1）更新，请升级客户端"};
  EXPECT_EQ(run.lines, want) << run.output;
}

TEST(Startup, ADataDirectoryThatCannotBeMadeEndsWithCodeOne) {
  Scratch scratch;
  const fs::path blocker = scratch.path() / "file";
  // A regular file stands where a parent directory is needed. This stops root as well, which
  // taking away write permission would not. The temporary stream is closed at the end of the
  // statement, so the file is there before the program runs.
  std::ofstream(blocker) << "not a directory";
  Environment env = headless(scratch);
  env.set("APPDATA", blocker.string());
  const ProgramRun run = run_program(env, scratch.path());
  EXPECT_EQ(run.status.code, 1);
  ASSERT_EQ(run.lines.size(), 1u) << run.output;
  const std::string prefix =
      "[tuq] 打不开本地库 " + quoted(blocker / "tuq" / "tuq.db") + "：建不了数据目录：";
  // The system's own reason follows the prefix and is not pinned; the next check just asks that
  // there is some text.
  EXPECT_EQ(run.lines[0].rfind(prefix, 0), 0u) << run.lines[0];
  EXPECT_GT(run.lines[0].size(), prefix.size());
}

// A file system of its own, mounted read-only once `fill` has run on it;
// none where this process may not mount (then the test is skipped).
class ReadOnlyMount {
 public:
  // Runs fill while the mount is still writable, then remounts it read-only. fill must leave no
  // file open for writing, or the remount fails as busy and the test is skipped.
  template <class F>
  ReadOnlyMount(const fs::path& at, F fill) : at_(at) {
    fs::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4m") != 0) return;
    mounted_ = true;
    fill();
    // On failure mounted_ is already true, so the destructor still takes the mount away.
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return;
    read_only_ = true;
  }
  ~ReadOnlyMount() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool read_only() const { return read_only_; }

 private:
  fs::path at_;
  // Two flags, because a mount whose remount failed must still be undone although the test cannot
  // use it.
  bool mounted_ = false;
  bool read_only_ = false;
};

// On a read-only file system a vault made before still opens (the program
// goes on: each write then says why it cannot be made), and one that cannot
// be made says so in a person's words, the system's in brackets.
TEST(Startup, AReadOnlyDataDirectoryIsNoReasonToStopByItself) {
  Scratch scratch;
  const fs::path disk = scratch.path() / "disk";
  const fs::path db = disk / "app" / "tuq" / "tuq.db";
  // Declared after scratch so that it is destroyed first: the file system must be unmounted before
  // Scratch removes the directory beneath it.
  ReadOnlyMount mount(disk, [&] {
    store::Store store = open_store(db);
    (void)store;
  });
  if (!mount.read_only()) GTEST_SKIP() << "this process may not mount a file system";
  Environment env = headless(scratch);
  env.set("APPDATA", (disk / "app").string());
  const ProgramRun made_before = run_program(env, scratch.path());
  EXPECT_EQ(made_before.status.code, 101) << made_before.output;
  ASSERT_FALSE(made_before.lines.empty()) << made_before.output;
  EXPECT_EQ(made_before.lines[0], "[tuq] 本地库：" + quoted(db)) << made_before.output;

  // Nothing was made here before the remount, so the program has to create the directory and
  // cannot.
  env.set("APPDATA", (disk / "elsewhere").string());
  const ProgramRun none = run_program(env, scratch.path());
  EXPECT_EQ(none.status.code, 1);
  const std::vector<std::string> want = {
      "[tuq] 打不开本地库 " + quoted(disk / "elsewhere" / "tuq" / "tuq.db") +
      "：建不了数据目录：数据目录所在的磁盘是只读的，写不进去。请换一个可以写的位置（设置 APPDATA "
      "或 XDG_DATA_HOME）（Read-only file system）"};
  EXPECT_EQ(none.lines, want) << none.output;
}

TEST(Startup, PathsAreQuotedWithBackslashesAndQuotesEscaped) {
  Scratch scratch;
  // The directory's real name is a\b"c. The program is expected to print it as a\\b\"c, and the
  // literals below escape each of those characters once more for C++.
  const fs::path appdata = scratch.path() / "a\\b\"c";
  Environment env = headless(scratch);
  env.set("APPDATA", appdata.string());
  const ProgramRun run = run_program(env, scratch.path());
  EXPECT_EQ(run.status.code, 101);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0],
            "[tuq] 本地库：\"" + scratch.path().string() + "/a\\\\b\\\"c/tuq/tuq.db\"");
}

// ---- the stored server address ----

struct MigrationCase {
  const char* name;
  std::optional<std::string> stored;  // server_url before start
  std::optional<std::string> after;   // server_url after start
  // Can differ from what is stored: an address kept with "//" at its end is shown without it.
  std::string shown;                  // the "服务端" line's address
  // Set in the rows that migrate; nullopt means that no such line may appear.
  std::optional<std::string> migrated_line;
};

class MigrationTest : public ::testing::TestWithParam<MigrationCase> {};

// Puts an address in the vault, starts the program once and checks both what it printed and what
// it left stored.
TEST_P(MigrationTest, MovesOnlyALegacyAddressToTheDefault) {
  const MigrationCase& c = GetParam();
  Scratch scratch;
  const fs::path db = scratch.path() / "tuq" / "tuq.db";
  {
    store::Store store = open_store(db);
    if (c.stored) {
      ASSERT_TRUE(store.set_meta("server_url", *c.stored).ok());
    }
  }
  Environment env = headless(scratch);
  env.set("APPDATA", scratch.path().string());
  const ProgramRun run = run_program(env, scratch.path());
  EXPECT_EQ(run.status.code, 101) << run.output;

  std::vector<std::string> want;
  // The migration is reported before the vault and server lines, so the server line already shows
  // the new address.
  if (c.migrated_line) want.push_back(*c.migrated_line);
  want.push_back("[tuq] 本地库：" + quoted(db));
  want.push_back("[tuq] 服务端：" + c.shown);
  want.push_back(kNoDisplay);
  EXPECT_EQ(run.lines, want) << run.output;
  // With nothing stored before, this must still be nullopt: the default is used but not written to
  // the vault.
  EXPECT_EQ(stored_server_url(db), c.after);
}

const std::string kDefault(build::kDefaultServerUrl);
const std::string kLegacy1(build::kLegacyServerUrls[0]);
const std::string kLegacy2(build::kLegacyServerUrls[1]);

// Takes off all trailing slashes, so the rows do not depend on how the configured addresses are
// spelled.
std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/')
    s.pop_back();
  return s;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& ch : s)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// A legacy address is recognised with or without a slash at its end, but not in capitals: that row
// is kept and shown as stored. The migration line gives the legacy address as the configuration
// spells it, not as the vault held it.
INSTANTIATE_TEST_SUITE_P(
    Legacy, MigrationTest,
    ::testing::Values(
        MigrationCase{"none_stored_writes_nothing", std::nullopt, std::nullopt, kDefault, {}},
        MigrationCase{"first_legacy", without_trailing_slash(kLegacy1), kDefault, kDefault,
                      "[tuq] 服务端地址已迁移：" + kLegacy1 + " -> " + kDefault},
        MigrationCase{"second_legacy", without_trailing_slash(kLegacy2), kDefault, kDefault,
                      "[tuq] 服务端地址已迁移：" + kLegacy2 + " -> " + kDefault},
        // The address in force is normalised as the sessions' is: a "/"
        // more is the same server.
        MigrationCase{"trailing_slash_is_the_same_server", without_trailing_slash(kLegacy1) + "/",
                      kDefault, kDefault,
                      "[tuq] 服务端地址已迁移：" + kLegacy1 + " -> " + kDefault},
        MigrationCase{"another_server_with_trailing_slashes_in_force_without",
                      "https://vault.example.org//",
                      "https://vault.example.org//",
                      "https://vault.example.org",
                      {}},
        MigrationCase{"letter_case_differs",
                      upper(without_trailing_slash(kLegacy2)),
                      upper(without_trailing_slash(kLegacy2)),
                      upper(without_trailing_slash(kLegacy2)),
                      {}},
        MigrationCase{"another_server_kept",
                      "https://vault.example.org",
                      "https://vault.example.org",
                      "https://vault.example.org",
                      {}},
        MigrationCase{"default_kept", kDefault, kDefault, kDefault, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tuq::desktop::test
