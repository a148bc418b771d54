#pragma once
// Test fixtures made at test time: private temporary directories, files, and
// minisign key pairs and signatures from Debian's minisign tool.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tuq/crypto/kdf.hpp"

namespace tuq::desktop::update::fixtures {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tuq-updater-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline std::string base64_of(const std::string& s) {
  const auto b = bytes_of(s);
  return crypto::kdf::base64_encode(b);
}

// Single-quoted for /bin/sh.
inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

// A passwordless minisign key pair in `dir`.
struct SigningKey {
  fs::path public_file;
  fs::path secret_file;

  // The configured form: base64 of the public-key file.
  std::string pubkey_base64() const { return base64_of(read_file(public_file)); }

  static SigningKey make(const fs::path& dir, const std::string& name) {
    SigningKey key{dir / (name + ".pub"), dir / (name + ".key")};
    run(std::string(TUQ_MINISIGN) + " -G -W -p " + quoted(key.public_file.string()) + " -s " +
        quoted(key.secret_file.string()));
    return key;
  }

  // The text of the signature file for `file`: prehashed ("ED") unless
  // `legacy` ("Ed").
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& trusted_comment = "tuq test package") const {
    const fs::path out = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    run(std::string(TUQ_MINISIGN) + " -S" + (legacy ? " -l" : "") + " -s " +
        quoted(secret_file.string()) + " -m " + quoted(file.string()) + " -x " +
        quoted(out.string()) + " -t " + quoted(trusted_comment));
    return read_file(out);
  }
};

// A shell script that writes `marker` (with the directory it ran in) when
// started: the stand-in installer.
inline std::string installer_script(const fs::path& marker) {
  return "#!/bin/sh\npwd > " + quoted(marker.string() + ".tmp") + " && mv " +
         quoted(marker.string() + ".tmp") + " " + quoted(marker.string()) + "\n";
}

// Waits for a file a detached process writes; false after ~20 s.
inline bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Every entry below `dir`, recursively.
inline std::vector<fs::path> files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(e.path());
  return out;
}

}  // namespace tuq::desktop::update::fixtures
