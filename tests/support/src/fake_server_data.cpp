/*
 * Turns the fake server's whole in-memory state into one JSON document and back again. encode_data
 * walks accounts (each with its records nested inside), devices and tokens, and puts them under a
 * header holding the format name, version and next-id counters. decode_data checks that header,
 * then rebuilds the maps through read_object, which hands a Reader to a lambda listing the wanted
 * members. The member names in the two functions must stay in step, since nothing else ties them
 * together. Decoding fills a local ServerData and hands it over only at the end, so a failed load
 * leaves the caller's data as it was.
 */
#include "fake_server_data.hpp"

#include "tuq/base/json.hpp"

namespace tuq::test::fake {
namespace {

using Json = nlohmann::json;
using tuq::json::ObjectReader;

// Both header values must match exactly on load, so raising the version makes decode_data reject
// files written earlier.
constexpr std::string_view kFormat = "tuq-fake-server-data";
constexpr std::int64_t kVersion = 1;

// Reads one member into `target`, remembering the first failure.
class Reader {
 public:
  // Keeps only a reference, so the ObjectReader has to outlive this Reader; read_object holds both
  // in one scope.
  explicit Reader(const ObjectReader& object) : object_(object) {}
  void str(std::string_view key, std::string& target) {
    // Once a read has failed, later ones are skipped and their targets keep their old values,
    // which lets callers list reads without checking each one.
    if (!failed_) take(object_.string(key), target);
  }
  void i64(std::string_view key, std::int64_t& target) {
    if (!failed_) take(object_.i64(key), target);
  }
  void boolean(std::string_view key, bool& target) {
    if (!failed_) take(object_.boolean(key), target);
  }
  // Returns null on failure or after an earlier one, so the pointer may be used only once failed()
  // is known to be false.
  const Json* array(std::string_view key) {
    if (failed_) return nullptr;
    auto found = object_.array(key);
    if (!found.ok()) {
      fail(found.error().message);
      return nullptr;
    }
    return *found;
  }
  void fail(std::string message) {
    // Later messages are dropped, so the error names the first problem rather than a follow-on.
    if (!failed_) {
      failed_ = true;
      error_ = std::move(message);
    }
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  // Shared by the scalar readers; the target is assigned only on success.
  template <class R, class T>
  void take(R result, T& target) {
    if (result.ok()) {
      target = std::move(*result);
    } else {
      fail(result.error().message);
    }
  }
  const ObjectReader& object_;
  bool failed_ = false;
  std::string error_;
};

// Returns false if the value can't be read as an object or if any read inside `fill` failed.
// `error` is written only in those cases, so its content means nothing after a true result.
bool read_object(const Json& value, std::string& error, const auto& fill) {
  auto object = ObjectReader::of(value);
  if (!object.ok()) {
    error = object.error().message;
    return false;
  }
  Reader reader(*object);
  fill(reader);
  if (reader.failed()) error = reader.error();
  return !reader.failed();
}

}  // namespace

std::string encode_data(const ServerData& data) {
  Json accounts = Json::array();
  for (const auto& [name, account] : data.accounts) {
    const AccountState& s = account.state;
    Json records = Json::array();
    for (const auto& [uuid, r] : account.records.by_uuid()) {
      records.push_back({{"record_uuid", r.record_uuid},
                         {"kind", r.kind},
                         {"payload", r.payload},
                         {"version", r.version},
                         {"updated_at", r.updated_at},
                         {"deleted", r.deleted},
                         {"server_seq", r.server_seq}});
    }
    // The map key is not written. decode_data rebuilds it from login_name, so an account comes
    // back under the same key only if the two agree.
    accounts.push_back({{"id", s.id},
                        {"login_name", s.login_name},
                        {"auth_hash", s.auth_hash},
                        {"kdf_salt", s.kdf_salt},
                        {"wrap_salt", s.wrap_salt},
                        {"key_commit", s.key_commit},
                        {"commit_tag", s.commit_tag},
                        {"key_version", s.key_version},
                        {"rec_salt", s.rec_salt},
                        {"rec_commit", s.rec_commit},
                        {"proof", s.proof},
                        {"server_seq", s.server_seq},
                        {"records", std::move(records)}});
  }
  Json devices = Json::array();
  for (const auto& [id, d] : data.devices) {
    devices.push_back({{"id", d.state.id},
                       {"account_id", d.account_id},
                       {"uuid", d.state.uuid},
                       {"name", d.state.name},
                       {"platform", d.state.platform},
                       {"app_version", d.state.app_version},
                       {"last_seen_at", d.state.last_seen_at},
                       {"revoked", d.state.revoked}});
  }
  Json tokens = Json::array();
  for (const auto& [token, t] : data.tokens) {
    // The token string is taken from the map key, so it needs a member of its own here and a
    // separate local when read back.
    tokens.push_back({{"token", token},
                      {"account_id", t.account_id},
                      {"device_id", t.device_id},
                      {"recovery", t.recovery},
                      {"revoked", t.revoked}});
  }
  Json doc = {{"format", kFormat},
              {"version", kVersion},
              {"next_account_id", data.next_account_id},
              {"next_device_id", data.next_device_id},
              {"accounts", std::move(accounts)},
              {"devices", std::move(devices)},
              {"tokens", std::move(tokens)}};
  // Indents by one space per level. The replace handler substitutes U+FFFD for invalid UTF-8,
  // where the default strict handler would throw; such bytes therefore do not survive a round
  // trip.
  return doc.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool decode_data(std::string_view text, ServerData& out, std::string& error) {
  auto parsed = tuq::json::parse(text);
  if (!parsed.ok()) {
    error = "not JSON: " + parsed.error().message;
    return false;
  }
  // Everything is collected here first, so the early returns below can't leave `out` half filled.
  ServerData data;
  std::string format;
  std::int64_t version = 0;
  // These are used after the reader is gone and refer to JSON held by `parsed`, which must stay
  // alive and unmodified until the last loop ends.
  const Json* accounts = nullptr;
  const Json* devices = nullptr;
  const Json* tokens = nullptr;
  const bool top = read_object(*parsed, error, [&](Reader& r) {
    r.str("format", format);
    r.i64("version", version);
    r.i64("next_account_id", data.next_account_id);
    r.i64("next_device_id", data.next_device_id);
    accounts = r.array("accounts");
    devices = r.array("devices");
    tokens = r.array("tokens");
  });
  // Past this point the three array pointers are non-null, because a failed array read would have
  // made `top` false.
  if (!top) return false;
  // Checked before any entry is read, so a file with the right format but version 2 is refused
  // with "version 2" in the message, not with a complaint about some member.
  if (format != kFormat || version != kVersion) {
    error = "not a data file of this fake server (format " + format + ", version " +
            std::to_string(version) + ")";
    return false;
  }
  for (const Json& item : *accounts) {
    Account account;
    AccountState& s = account.state;
    const Json* records = nullptr;
    if (!read_object(item, error, [&](Reader& r) {
          r.i64("id", s.id);
          r.str("login_name", s.login_name);
          r.str("auth_hash", s.auth_hash);
          r.str("kdf_salt", s.kdf_salt);
          r.str("wrap_salt", s.wrap_salt);
          r.str("key_commit", s.key_commit);
          r.str("commit_tag", s.commit_tag);
          r.i64("key_version", s.key_version);
          r.str("rec_salt", s.rec_salt);
          r.str("rec_commit", s.rec_commit);
          r.str("proof", s.proof);
          r.i64("server_seq", s.server_seq);
          records = r.array("records");
        })) {
      return false;
    }
    // Safe to dereference because read_object returned true, which means the "records" read
    // succeeded.
    for (const Json& rec : *records) {
      RecordState record;
      if (!read_object(rec, error, [&](Reader& r) {
            r.str("record_uuid", record.record_uuid);
            r.str("kind", record.kind);
            r.str("payload", record.payload);
            r.i64("version", record.version);
            r.i64("updated_at", record.updated_at);
            r.boolean("deleted", record.deleted);
            r.i64("server_seq", record.server_seq);
          })) {
        return false;
      }
      account.records.put(std::move(record));
    }
    // Copied because `s` refers into `account`, which is moved from on the next line, and the name
    // is still needed for the error text.
    const std::string name = s.login_name;
    // emplace does not overwrite, so a second account with the same login_name is detected here
    // and fails the whole load.
    if (!data.accounts.emplace(name, std::move(account)).second) {
      error = "account " + name + " appears twice";
      return false;
    }
  }
  for (const Json& item : *devices) {
    Device device;
    if (!read_object(item, error, [&](Reader& r) {
          r.i64("id", device.state.id);
          r.i64("account_id", device.account_id);
          r.str("uuid", device.state.uuid);
          r.str("name", device.state.name);
          r.str("platform", device.state.platform);
          r.str("app_version", device.state.app_version);
          r.i64("last_seen_at", device.state.last_seen_at);
          r.boolean("revoked", device.state.revoked);
        })) {
      return false;
    }
    // Keyed by the id from the entry itself; assignment through operator[] means a later entry
    // with the same id replaces the earlier one, unlike accounts.
    data.devices[device.state.id] = device;
  }
  for (const Json& item : *tokens) {
    std::string token;
    Token t;
    if (!read_object(item, error, [&](Reader& r) {
          r.str("token", token);
          r.i64("account_id", t.account_id);
          r.i64("device_id", t.device_id);
          r.boolean("recovery", t.recovery);
          r.boolean("revoked", t.revoked);
        })) {
      return false;
    }
    // As with devices, the last entry for a given token string wins.
    data.tokens[token] = t;
  }
  // Reached only when every section was read, and replaces the previous content of `out` instead
  // of merging with it.
  out = std::move(data);
  return true;
}

}  // namespace tuq::test::fake
