/*
 * Exercises save, load, exists and clear for a remembered login kept as one sealed file in a data
 * directory. The fixture makes a temporary root for each test and keeps the sealing key beside the
 * data directory. A file is one format byte followed by a sealed JSON text: write_sealed builds
 * such files by hand for the load table, and unsealed_plaintext opens what save wrote. The other
 * tests put obstacles in the file system, such as a directory in the file's place or a key with
 * wrong permissions, and then check both the error text and what is left on disk.
 */
#include "tuq/store/remember.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "freed_memory/freed_memory_probe.hpp"
#include "tuq/store/clock.hpp"

namespace tuq::store::remember {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty vector, just like an empty one, so callers
// check for emptiness before they index into the result.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& content) {
  // Truncation matters when the new content is shorter than the old: without it the tail of the
  // old file would remain.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
}

// Adds the quotes but escapes nothing, so it matches the error texts for plain paths; the test
// with a backslash in its path spells out the expected text itself.
std::string quoted(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

// Here n counts copies, not bytes: 66 copies of a three-byte character give 198 bytes. Zero or a
// negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// Fixture with a temporary root but no key directory set up. Tests that seal through sealer_ use
// the derived RememberTest; the test of the default sealer derives from this class directly.
class RememberFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable string that
    // lives until root_ has copied the result.
    std::string tmpl = (fs::temp_directory_path() / "tuq-remember-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The directory is named here but not created, so a test of save also covers the creation of
    // the directory.
    data_ = root_ / "data";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // remembered.cred holding `format`, then `plaintext` sealed by `sealer`.
  void write_sealed(std::uint8_t format, std::string_view plaintext, const seal::Sealer& sealer) {
    auto blob = sealer.protect(
        {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, entropy());
    // A failed ASSERT returns from this helper only, so a caller has to check HasFailure() before
    // it relies on the file.
    ASSERT_TRUE(blob.ok());
    // The format byte stays outside the sealed part, so a test can pair any format value with a
    // blob that opens correctly.
    std::vector<std::uint8_t> content{format};
    content.insert(content.end(), blob->begin(), blob->end());
    fs::create_directories(data_);
    write_file(path(data_), content);
  }

  std::string unsealed_plaintext() {
    const auto content = read_file(path(data_));
    EXPECT_FALSE(content.empty());
    if (content.empty()) return {};
    // Skips the format byte. The check for empty content has to come first, because subspan(1) on
    // an empty span is undefined.
    auto opened = sealer_.unprotect(std::span<const std::uint8_t>(content).subspan(1), entropy());
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return {};
    return {opened->bytes().begin(), opened->bytes().end()};
  }

  fs::path root_;
  fs::path data_;
  seal::KeyFileSealer sealer_{fs::path("/nonexistent")};
  // Keys go under root_/keys and not under data_, so a test can count the entries of data_ without
  // meeting the key directory.
  void use_key_dir() { sealer_ = seal::KeyFileSealer(root_ / "keys" / "tuq-seal"); }
};

class RememberTest : public RememberFilesTest {
 protected:
  void SetUp() override {
    // The base must run first: use_key_dir builds its path from root_, which is empty until then.
    RememberFilesTest::SetUp();
    use_key_dir();
  }
};

// ---- load, over the file's content ----

struct LoadCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  std::optional<std::uint8_t> format;  // none: an empty file
  const char* plaintext;               // sealed after the format byte; null: nothing
  bool other_key;
  // Whether load returns a value. The three expected fields below are compared only when this is
  // true.
  bool loads;
  const char* login;
  const char* password;
  std::int64_t saved_at;
  // Whether the file is still there after load. This is separate from loads: malformed JSON is not
  // loaded but stays, while an empty password is not loaded and the file goes.
  bool kept;
};

// The rows form four groups. A file that cannot be unsealed or has another format byte is removed.
// Text that unseals but has the wrong shape is kept. An empty name or password removes the file. A
// missing or unusable saved_at does not stop the load and reads as 0: 9223372036854775807 fits in
// 64 bits and is returned, while one more gives 0. The last row shows that load does not trim and
// ignores an unknown key.
const LoadCase kLoadCases[] = {
    {"empty_file", std::nullopt, nullptr, false, false, "", "", 0, false},
    {"format_byte_only", 0x01, nullptr, false, false, "", "", 0, false},
    {"version_byte_2", 0x02, R"({"login_name":"a","password":"p","saved_at":1})", false, false, "",
     "", 0, false},
    {"sealed_under_another_key", 0x01, R"({"login_name":"a","password":"p","saved_at":1})", true,
     false, "", "", 0, false},
    {"not_json", 0x01, "login_name=a", false, false, "", "", 0, true},
    {"json_not_an_object", 0x01, R"(["a","p",1])", false, false, "", "", 0, true},
    {"repeated_key", 0x01, R"({"login_name":"a","login_name":"b","password":"p","saved_at":1})",
     false, false, "", "", 0, true},
    {"name_not_a_string", 0x01, R"({"login_name":7,"password":"p","saved_at":1})", false, false, "",
     "", 0, true},
    {"password_missing", 0x01, R"({"login_name":"a","saved_at":1})", false, false, "", "", 0, true},
    {"password_null", 0x01, R"({"login_name":"a","password":null,"saved_at":1})", false, false, "",
     "", 0, true},
    {"empty_name", 0x01, R"({"login_name":"","password":"p","saved_at":1})", false, false, "", "",
     0, false},
    {"empty_password", 0x01, R"({"login_name":"a","password":"","saved_at":1})", false, false, "",
     "", 0, false},
    {"saved_at_missing", 0x01, R"({"login_name":"a","password":"p"})", false, true, "a", "p", 0,
     true},
    {"saved_at_fractional", 0x01, R"({"login_name":"a","password":"p","saved_at":1.5})", false,
     true, "a", "p", 0, true},
    {"saved_at_above_i64", 0x01,
     R"({"login_name":"a","password":"p","saved_at":9223372036854775808})", false, true, "a", "p",
     0, true},
    {"saved_at_far_too_large", 0x01,
     R"({"login_name":"a","password":"p","saved_at":123456789012345678901234567890})", false, true,
     "a", "p", 0, true},
    {"saved_at_a_string", 0x01, R"({"login_name":"a","password":"p","saved_at":"5"})", false, true,
     "a", "p", 0, true},
    {"saved_at_i64_max", 0x01,
     R"({"login_name":"a","password":"p","saved_at":9223372036854775807})", false, true, "a", "p",
     9223372036854775807, true},
    {"saved_at_negative", 0x01, R"({"login_name":"a","password":"p","saved_at":-5})", false, true,
     "a", "p", -5, true},
    {"name_returned_as_stored", 0x01,
     R"({"login_name":" a\u3000","password":" p ","saved_at":3,"extra":[1]})", false, true,
     " a\u3000", " p ", 3, true},
};

class RememberLoadTest : public RememberTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(RememberLoadTest, ReadsOrDiscardsAsTheContentDeserves) {
  const LoadCase& c = GetParam();
  seal::KeyFileSealer other(root_ / "other-user" / "tuq-seal");
  // No format means a file of zero bytes, a format without plaintext means a file of exactly one
  // byte, and both together mean a properly sealed file.
  if (!c.format) {
    fs::create_directories(data_);
    write_file(path(data_), {});
  } else if (!c.plaintext) {
    fs::create_directories(data_);
    write_file(path(data_), {*c.format});
  } else {
    write_sealed(*c.format, c.plaintext,
                 c.other_key ? static_cast<const seal::Sealer&>(other) : sealer_);
    // Stops here if write_sealed failed, since its own ASSERT could not end this test.
    ASSERT_FALSE(HasFailure());
    // The reader must have a key of its own for the other-key case to mean
    // anything.
    ASSERT_TRUE(sealer_.protect({}, entropy()).ok());
  }

  const auto got = load(data_, sealer_);
  // Has to be an ASSERT: got is dereferenced below whenever c.loads is true.
  ASSERT_EQ(got.has_value(), c.loads);
  if (c.loads) {
    EXPECT_EQ(got->login_name, c.login);
    EXPECT_TRUE(got->password == c.password);  // no secret in a failure message
    EXPECT_EQ(got->saved_at, c.saved_at);
  }
  // Checked after load, because load is what may remove the file. The qualified name keeps
  // argument-dependent lookup on fs::path from bringing in std::filesystem::exists as well.
  EXPECT_EQ(remember::exists(data_), c.kept);
}

// The lambda names each instance after its row, so a failure shows the case name and not an index.
INSTANTIATE_TEST_SUITE_P(Contents, RememberLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RememberTest, UnreadableFileYieldsNoneAndStays) {
  // A directory in the file's place cannot be read; it is neither a file nor
  // ours to delete.
  fs::create_directories(path(data_));
  EXPECT_FALSE(load(data_, sealer_).has_value());
  EXPECT_TRUE(fs::is_directory(path(data_)));
  // A directory at the file's path does not count as a remembered login, although something does
  // exist there.
  EXPECT_FALSE(remember::exists(data_));
  clear(data_);
  EXPECT_TRUE(fs::is_directory(path(data_)));

  EXPECT_FALSE(load(root_ / "missing", sealer_).has_value());
}

// ---- save ----

TEST_F(RememberTest, SaveChecksTheLimits) {
  struct Case {
    const char* what;
    std::string login;
    std::string password;
    // The expected text without the common prefix, which the comparison below adds.
    const char* error;         // null: saved
    const char* stored_login;  // what load then returns
  };
  // The table keeps c_str() pointers into n200 and cjk200, so both strings must be declared before
  // it and stay unchanged.
  const std::string n200 = repeat("n", 200);
  const std::string cjk200 = repeat("栖", 66) + "ab";  // 198 + 2 bytes
  // The limits count bytes after trimming. The padded name has 3 + 1 + 200 + 1 = 205 bytes as
  // passed and is accepted, because 200 remain. 67 CJK characters are refused because they take 67
  // * 3 = 201 bytes. In the last two rows, 0xff cannot occur in UTF-8 and 0xc3 lacks its
  // continuation byte.
  const Case cases[] = {
      {"only U+3000", "\u3000\u3000", "p", "账号名是空的，不记", nullptr},
      {"only spaces", " \t\n ", "p", "账号名是空的，不记", nullptr},
      {"empty name", "", "p", "账号名是空的，不记", nullptr},
      {"200-byte name", n200, "p", nullptr, n200.c_str()},
      {"201-byte name", n200 + "n", "p", "账号名或密码长得不像话，没有记下来", nullptr},
      {"200 bytes once trimmed", "\u3000 " + n200 + "\t", "p", nullptr, n200.c_str()},
      {"200 bytes of CJK", cjk200, "p", nullptr, cjk200.c_str()},
      {"201 bytes of CJK", repeat("栖", 67), "p", "账号名或密码长得不像话，没有记下来", nullptr},
      {"1024-byte password", "a", repeat("p", 1024), nullptr, "a"},
      {"1025-byte password", "a", repeat("p", 1025), "账号名或密码长得不像话，没有记下来", nullptr},
      // Not UTF-8: no JSON text can hold it.
      {"name not UTF-8", "a\xff", "p", "账号名或密码长得不像话，没有记下来", nullptr},
      {"password not UTF-8", "a", "p\xc3", "账号名或密码长得不像话，没有记下来", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, so that its absence after a refusal shows that this very
    // call created nothing.
    const fs::path dir = root_ / ("case" + std::to_string(n++));
    auto r = save(dir, c.login, c.password, sealer_);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), StoreError::Kind::Invalid);
      EXPECT_EQ(r.error().display(), std::string("数据不合法：") + c.error);
      EXPECT_FALSE(fs::exists(dir));  // nothing written, not even the directory
      continue;
    }
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r.ok()) << r.error().display();
    auto got = load(dir, sealer_);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->login_name, c.stored_login);
    EXPECT_TRUE(got->password == c.password);
  }
  // Refused input never reaches the sealer: only the saved cases made a key.
  EXPECT_TRUE(fs::exists(sealer_.key_dir() / "user.key"));
}

TEST_F(RememberTest, SaveWritesTheSealedCompactJson) {
  // The two clock readings bracket the call, so the stored time can be checked without a fixed
  // clock.
  const std::int64_t before = sync::now();
  ASSERT_TRUE(save(data_ / "deeper" / "still", "  alice\u3000", "p\"w\\x", sealer_).ok());
  const std::int64_t after = sync::now();
  // unsealed_plaintext reads from data_, so data_ has to follow the file into the nested
  // directory.
  data_ = data_ / "deeper" / "still";

  struct stat st {};
  ASSERT_EQ(::stat(path(data_).c_str(), &st), 0);
  // The mask removes the file type bits that stat reports together with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto content = read_file(path(data_));
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content[0], 0x01);
  EXPECT_FALSE(fs::exists(data_ / "remembered.cred.tmp"));

  const std::string plain = unsealed_plaintext();
  // Inside the raw string the backslashes are JSON escapes for the quote and the backslash of the
  // password. Comparing a prefix also fixes the key order and the absence of spaces.
  const std::string prefix = R"({"login_name":"alice","password":"p\"w\\x","saved_at":)";
  ASSERT_EQ(plain.compare(0, prefix.size(), prefix), 0);  // test password only
  ASSERT_EQ(plain.back(), '}');
  // Takes the digits between the prefix and the closing brace. If the text goes on with 17} after
  // the prefix, 3 characters remain and 3 - 1 = 2 are converted.
  const std::int64_t saved_at =
      std::stoll(plain.substr(prefix.size(), plain.size() - prefix.size() - 1));
  EXPECT_GE(saved_at, before);
  EXPECT_LE(saved_at, after);

  auto got = load(data_, sealer_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->login_name, "alice");
  EXPECT_TRUE(got->password == "p\"w\\x");
  EXPECT_EQ(got->saved_at, saved_at);
  EXPECT_TRUE(remember::exists(data_));
}

// The plaintext holds the master password; no buffer that held a part of it
// may go back to the heap unwiped, however often the text outgrows one.
TEST_F(RememberTest, SaveLeavesNoPasswordInFreedMemory) {
  // The marker has 21 characters, so 40 copies make a password of 840 bytes: long enough to make
  // buffers grow, yet below the limit of 1024 that save accepts.
  const std::string marker = "Tq-probe-pw-7f3a9c21-";
  std::string password;
  password.reserve(40 * marker.size());  // built without freeing a copy itself
  for (int i = 0; i < 40; ++i)
    password += marker;
  {
    // The block limits the probe to the save, so that the buffers freed by load and by the test
    // itself come after its lifetime.
    tuq::testing::FreedMemoryProbe probe(marker);
    ASSERT_TRUE(save(data_, "alice", password, sealer_).ok());
    EXPECT_FALSE(probe.seen());
  }
  auto got = load(data_, sealer_);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->password == password);
}

TEST_F(RememberTest, SecondSaveReplacesTheFirst) {
  ASSERT_TRUE(save(data_, "first", "one", sealer_).ok());
  // A leftover temporary file, readable by others, must not pass its mode on.
  write_file(data_ / "remembered.cred.tmp", {1, 2, 3});
  fs::permissions(data_ / "remembered.cred.tmp", fs::perms(0644));
  ASSERT_TRUE(save(data_, "second", "two", sealer_).ok());

  auto got = load(data_, sealer_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->login_name, "second");
  EXPECT_TRUE(got->password == "two");
  EXPECT_FALSE(fs::exists(data_ / "remembered.cred.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path(data_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry means that the credential file stands alone, with no temporary file next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_), fs::directory_iterator()), 1);
}

// The two sides differ here: save refuses an empty name but accepts an empty password, and load
// then treats the stored entry as unusable and deletes it.
TEST_F(RememberTest, EmptyPasswordIsSavedThenDiscardedOnLoad) {
  ASSERT_TRUE(save(data_, "a", "", sealer_).ok());
  EXPECT_TRUE(remember::exists(data_));
  EXPECT_FALSE(load(data_, sealer_).has_value());
  EXPECT_FALSE(remember::exists(data_));
}

TEST_F(RememberTest, FailedWriteKeepsTheEarlierFile) {
  ASSERT_TRUE(save(data_, "kept", "old", sealer_).ok());
  const fs::path tmp = data_ / "remembered.cred.tmp";
  // A directory with content blocks the temporary name: it can neither be opened for writing nor
  // be removed by a plain unlink or rmdir.
  fs::create_directories(tmp / "inside");

  auto r = save(data_, "new", "new", sealer_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "数据不合法：写不了 " + quoted(tmp) + "：Is a directory");
  // The earlier login survives because the new content goes to the temporary name first and the
  // failure comes before the rename.
  auto got = load(data_, sealer_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->login_name, "kept");
  EXPECT_TRUE(got->password == "old");
}

TEST_F(RememberTest, FailedRenameLeavesTheTemporaryFile) {
  // This time the obstacle is at the final name, so writing the temporary file succeeds and the
  // rename is the step that fails.
  fs::create_directories(path(data_) / "inside");
  auto r = save(data_, "a", "p", sealer_);
  ASSERT_FALSE(r.ok());
  const fs::path tmp = data_ / "remembered.cred.tmp";
  EXPECT_EQ(r.error().display(), "数据不合法：改名 " + quoted(tmp) + " → " + quoted(path(data_)) +
                                     " 失败：Is a directory");
  EXPECT_TRUE(fs::is_regular_file(tmp));
  EXPECT_TRUE(fs::is_directory(path(data_) / "inside"));
}

TEST_F(RememberTest, UncreatableDataDirQuotesBackslashes) {
  // The literal stands for a name with a single backslash. The message shows it doubled, which
  // takes four backslashes in the expected literal further down.
  const fs::path blocker = root_ / "x\\y";
  // A regular file in the middle of the path makes directory creation fail with "Not a directory",
  // even when the test runs as root.
  write_file(blocker, {});
  const fs::path dir = blocker / "data";
  auto r = save(dir, "a", "p", sealer_);
  ASSERT_FALSE(r.ok());
  const std::string shown = "\"" + root_.string() + "/x\\\\y/data\"";
  EXPECT_EQ(r.error().display(), "数据不合法：建不出数据目录 " + shown + "：Not a directory");
}

TEST_F(RememberTest, SealerRefusalWritesNothing) {
  ASSERT_TRUE(save(data_, "kept", "old", sealer_).ok());
  const fs::path key = sealer_.key_dir() / "user.key";
  // The first save had to come before this, since it creates the key. With mode 0644 the sealer
  // then refuses to use that key.
  fs::permissions(key, fs::perms(0644));

  auto r = save(data_, "new", "new", sealer_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "数据不合法：系统拒绝加密这份凭据（DPAPI 失败）");
  // Sealing comes before any writing, so a refusal leaves not even a temporary file.
  EXPECT_FALSE(fs::exists(data_ / "remembered.cred.tmp"));

  // The mode must be restored before load, which needs the same key to open the earlier file.
  fs::permissions(key, fs::perms(0600));
  auto got = load(data_, sealer_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->login_name, "kept");
}

TEST_F(RememberTest, ClearAndExists) {
  EXPECT_EQ(path(data_), data_ / "remembered.cred");
  clear(data_);  // no directory at all
  fs::create_directories(data_);
  clear(data_);  // no file
  EXPECT_FALSE(remember::exists(data_));
  ASSERT_TRUE(save(data_, "a", "p", sealer_).ok());
  EXPECT_TRUE(remember::exists(data_));
  clear(data_);
  EXPECT_FALSE(remember::exists(data_));
  EXPECT_FALSE(load(data_, sealer_).has_value());
}

TEST_F(RememberFilesTest, DefaultSealerUsesTheUsersKeyDir) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copies the value, because the pointer from getenv may no longer be valid after setenv. The
  // optional also keeps an unset variable apart from an empty one.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);

  // Without a sealer argument, save and load find the key directory through XDG_DATA_HOME, which
  // now points into the temporary root.
  ASSERT_TRUE(save(data_, "bob", "pw").ok());
  EXPECT_TRUE(fs::is_regular_file(root_ / "xdg" / "tuq-seal" / "user.key"));
  auto got = load(data_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->login_name, "bob");

  // Without the key the file can never be opened again, so load drops it.
  fs::remove(root_ / "xdg" / "tuq-seal" / "user.key");
  EXPECT_FALSE(load(data_).has_value());
  EXPECT_FALSE(remember::exists(data_));
  // Loading without a key must not create a new one, which could not open the old file anyway.
  EXPECT_FALSE(fs::exists(root_ / "xdg" / "tuq-seal" / "user.key"));

  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace tuq::store::remember
