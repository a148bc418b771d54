#include "tuq/store/remember.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "posix_file.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/json_wiping.hpp"
#include "tuq/base/text.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/store/clock.hpp"

namespace tuq::store::remember {

namespace {

constexpr char kFileName[] = "remembered.cred";
constexpr char kTempName[] = "remembered.cred.tmp";
constexpr std::uint8_t kFormat = 0x01;
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxPasswordBytes = 1024;

constexpr char kEntropy[] = "tuq/remembered.cred/entropy/v1.0";
static_assert(sizeof kEntropy - 1 == 32);

// A path as the messages show it: in double quotes, each backslash doubled.
std::string quoted(const std::filesystem::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Wipes the password member of a parsed plaintext, whatever else happens.
class PasswordMemberWiper {
 public:
  explicit PasswordMemberWiper(json::Json& doc) : doc_(doc) {}
  PasswordMemberWiper(const PasswordMemberWiper&) = delete;
  PasswordMemberWiper& operator=(const PasswordMemberWiper&) = delete;
  ~PasswordMemberWiper() {
    if (!doc_.is_object()) return;
    auto it = doc_.find("password");
    if (it != doc_.end() && it->is_string()) wipe(it->get_ref<std::string&>());
  }

 private:
  json::Json& doc_;
};

// The compact plaintext, in member order; the copy of the password inside the
// JSON value is wiped before it is released.
Result<WipingString, StoreError> plaintext(std::string_view login_name, std::string_view password,
                                           std::int64_t saved_at) {
  json::OrderedJson doc = json::OrderedJson::object();
  doc["login_name"] = std::string(login_name);
  doc["password"] = "";
  doc["saved_at"] = saved_at;
  // Fill the password in place once every member exists (adding one moves
  // them), so that no unwiped temporary copy of it is made.
  std::string& secret = doc["password"].get_ref<std::string&>();
  secret.assign(password.data(), password.size());
  // Written through a buffer that wipes each one it outgrows.
  auto written = json::write_wiping(doc);
  wipe(secret);
  if (!written) return fail(StoreError::invalid("账号名或密码长得不像话，没有记下来"));
  return std::move(written).value();
}

Result<void, StoreError> write_file(const std::filesystem::path& data_dir,
                                    const std::vector<std::uint8_t>& content) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    return fail(StoreError::invalid("建不出数据目录 " + quoted(data_dir) + "：" + ec.message()));
  }

  const auto tmp = data_dir / kTempName;
  const auto final_path = data_dir / kFileName;
  auto write_failed = [&](int err) {
    return fail(StoreError::invalid("写不了 " + quoted(tmp) + "：" + posix::error_text(err)));
  };
  // 0600 from the first byte; fchmod also covers a leftover temporary file
  // whose mode O_TRUNC would keep.
  posix::UniqueFd fd = posix::open_file(
      tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (!fd.valid()) return write_failed(errno);
  if (::fchmod(fd.get(), 0600) != 0) return write_failed(errno);
  if (int err = posix::write_all(fd.get(), content.data(), content.size())) {
    return write_failed(err);
  }
  if (::fsync(fd.get()) != 0) return write_failed(errno);
  if (int err = fd.close()) return write_failed(err);

  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    const int err = errno;
    return fail(StoreError::invalid("改名 " + quoted(tmp) + " → " + quoted(final_path) + " 失败：" +
                                    posix::error_text(err)));
  }
  // Make the rename itself durable; the file is already complete either way.
  posix::UniqueFd dir = posix::open_file(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

}  // namespace

Remembered& Remembered::operator=(Remembered&& other) noexcept {
  if (this != &other) {
    wipe(password);
    login_name = std::move(other.login_name);
    password = std::move(other.password);
    saved_at = other.saved_at;
  }
  return *this;
}

Remembered::~Remembered() {
  wipe(password);
}

Remembered Remembered::duplicate() const {
  Remembered copy;
  copy.login_name = login_name;
  copy.password = password;
  copy.saved_at = saved_at;
  return copy;
}

std::span<const std::uint8_t> entropy() {
  return {reinterpret_cast<const std::uint8_t*>(kEntropy), sizeof kEntropy - 1};
}

std::filesystem::path path(const std::filesystem::path& data_dir) {
  return data_dir / kFileName;
}

Result<void, StoreError> save(const std::filesystem::path& data_dir, std::string_view login_name,
                              std::string_view password) {
  return save(data_dir, login_name, password, seal::KeyFileSealer::for_current_user());
}

Result<void, StoreError> save(const std::filesystem::path& data_dir, std::string_view login_name,
                              std::string_view password, const seal::Sealer& sealer) {
  const std::string_view name = text::trim(login_name);
  if (name.empty()) return fail(StoreError::invalid("账号名是空的，不记"));
  // Text that is not UTF-8 has no JSON form: refused like any other
  // implausible input rather than left to throw from the JSON writer.
  if (name.size() > kMaxNameBytes || password.size() > kMaxPasswordBytes ||
      !text::is_valid_utf8(name) || !text::is_valid_utf8(password)) {
    return fail(StoreError::invalid("账号名或密码长得不像话，没有记下来"));
  }

  TUQ_TRY(WipingString plain, plaintext(name, password, sync::now()));
  TUQ_TRY(std::vector<std::uint8_t> sealed,
          sealer.protect(
              {reinterpret_cast<const std::uint8_t*>(plain.str().data()), plain.str().size()},
              entropy()));
  std::vector<std::uint8_t> content;
  content.reserve(1 + sealed.size());
  content.push_back(kFormat);
  content.insert(content.end(), sealed.begin(), sealed.end());
  return write_file(data_dir, content);
}

std::optional<Remembered> load(const std::filesystem::path& data_dir) {
  return load(data_dir, seal::KeyFileSealer::for_current_user());
}

std::optional<Remembered> load(const std::filesystem::path& data_dir, const seal::Sealer& sealer) {
  const auto file = data_dir / kFileName;
  std::vector<std::uint8_t> content;
  {
    posix::UniqueFd fd = posix::open_file(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (!fd.valid() || posix::read_to_end(fd.get(), content) != 0) return std::nullopt;
  }
  if (content.empty() || content[0] != kFormat) {
    clear(data_dir);
    return std::nullopt;
  }
  auto opened = sealer.unprotect(std::span(content).subspan(1), entropy());
  if (!opened) {
    clear(data_dir);
    return std::nullopt;
  }
  const WipingBytes& plain = *opened;

  auto parsed = json::parse(
      std::string_view(reinterpret_cast<const char*>(plain.bytes().data()), plain.bytes().size()));
  if (!parsed) return std::nullopt;
  json::Json& doc = *parsed;
  PasswordMemberWiper wiper(doc);
  if (!doc.is_object()) return std::nullopt;
  auto name = doc.find("login_name");
  auto password = doc.find("password");
  if (name == doc.end() || !name->is_string() || password == doc.end() || !password->is_string()) {
    return std::nullopt;
  }
  std::int64_t saved_at = 0;
  if (auto at = doc.find("saved_at"); at != doc.end()) {
    if (auto n = json::as_i64(*at, "i64")) saved_at = *n;
  }

  Remembered out;
  out.login_name = std::move(name->get_ref<std::string&>());
  out.password = std::move(password->get_ref<std::string&>());
  out.saved_at = saved_at;
  if (out.login_name.empty() || out.password.empty()) {
    clear(data_dir);
    return std::nullopt;
  }
  return out;
}

void clear(const std::filesystem::path& data_dir) {
  // unlink(2), not remove(3): a directory of that name is not ours to delete.
  ::unlink((data_dir / kFileName).c_str());
}

bool exists(const std::filesystem::path& data_dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(data_dir / kFileName, ec);
}

}  // namespace tuq::store::remember
