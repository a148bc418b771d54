/*
 * Runs an in-process HTTP server that plays the account, device, recovery and record sync API out
 * of memory, with optional write-through to a data file. Requests enter on the listener's threads
 * through Impl::dispatch, which logs them, applies scripted replies and otherwise hands them to
 * route and one of the handlers. The handlers and the public methods a test calls work on the same
 * state in Impl, with one mutex held around it. Record sync rests on two counters: a version per
 * record, which a push must name correctly, and a sequence per account, which a pull uses as its
 * cursor. Scripts of several kinds can delay, replace, falsify or cut off an answer, and further
 * methods rewrite the records as a restored or dishonest server would.
 */
#include "fake_server/fake_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "fake_server_data.hpp"
#include "fake_server_db.hpp"
#include "tuq/base/hex.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/text.hpp"
#include "update_files.hpp"

namespace tuq::test {

using Json = nlohmann::json;
using tuq::json::ObjectReader;

// Lowers both names for each comparison and leaves the stored ones as they were sent. When a
// header was sent twice the first one in the log's order is returned, and a header with an empty
// value gives an empty string, not nullopt.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const std::string wanted = tuq::text::ascii_lower(name);
  for (const auto& [k, v] : headers) {
    if (tuq::text::ascii_lower(k) == wanted) return v;
  }
  return std::nullopt;
}

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A reply the handlers build: status and JSON text.
struct Reply {
  int status = 200;
  std::string body = "{}";
  bool lost = false;  // cut off on the way: the client never reads it whole
};

Reply json_reply(int status, const Json& body) {
  return Reply{status, body.dump()};
}

Reply error_reply(int status, std::string_view code, std::string_view message) {
  Json j = Json::object();
  j["error"] = std::string(code);
  j["message"] = std::string(message);
  return json_reply(status, j);
}

Reply bad_request(std::string_view message) {
  return error_reply(400, "bad_request", message);
}

using fake::Account;
using fake::Device;
using fake::Token;

// `used` rises when dispatch picks the script, before any delay. A second request that arrives
// while the first is still waiting therefore already counts it as spent.
struct Script {
  std::string method;  // empty: any
  std::string path;    // may end in "*"
  ScriptedReply reply;
  int used = 0;
};

// A scripted answer of a sync endpoint with its use count.
template <class R>
struct Scripted {
  R reply;
  int used = 0;
  // A negative `times` never runs out, and `times` 0 never answers. With times = 2 the answer is
  // given while `used` is 0 and 1, and stops at 2.
  bool left() const { return reply.times < 0 || used < reply.times; }
};

// The newest scripted answer still in use that `fits`, or null.
template <class R, class F>
Scripted<R>* newest_left(std::vector<Scripted<R>>& scripts, F fits) {
  // New scripts are appended, so walking backwards finds the newest first, and an older one shows
  // through again once the newer is used up. The pointer returned goes into the vector: it holds
  // only as long as `mu` is held and no script is added or cleared.
  for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
    if (it->left() && fits(it->reply)) return &*it;
  }
  return nullptr;
}

// A request that changes nothing but a device's last-seen time. Its answer
// leaves the data file alone (the time is written with the next change or at
// stop), so that a pull page costs its own size, not a rewrite of the file.
bool only_reads(const httplib::Request& req) {
  return req.method == "GET" || (req.method == "POST" && req.path == "/v1/records/pull");
}

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') {
    const auto prefix = std::string_view(pattern).substr(0, pattern.size() - 1);
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find('/', prefix.size()) == std::string::npos;
  }
  return pattern == path;
}

// Accepts exactly three dot-separated numbers without leading zeros: "1.0.10" gives {1, 0, 10},
// while "1.0", "1.02.3" and "1.0.0-rc" give nullopt. Comparing the arrays then orders versions by
// number, so 1.0.9 comes before 1.0.10, which a comparison of the texts would turn round.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  std::array<std::uint64_t, 3> v{};
  std::size_t part = 0;
  std::string digits;
  // The loop runs one step past the end so that the end of the text closes the last number just as
  // a dot closes the others.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // Nineteen digits at most keep stoull in range: the largest such number,
      // 9999999999999999999, still fits in 64 bits, so no exception can come from it.
      if (digits.empty() || part >= 3 || digits.size() > 19) return std::nullopt;
      if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
      v[part++] = std::stoull(digits);
      digits.clear();
    } else if (text[i] >= '0' && text[i] <= '9') {
      digits.push_back(text[i]);
    } else {
      return std::nullopt;
    }
  }
  if (part != 3) return std::nullopt;
  return v;
}

}  // namespace

// The state behind FakeServer. `mu` guards the log, the scripts, the policy and the data, and the
// listener's threads and the test's thread both take it. Public methods lock and then call the
// helpers here, which never lock by themselves because std::mutex cannot be taken twice by one
// thread.
struct FakeServer::Impl {
  FakeServerOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool started = false;

  mutable std::mutex mu;
  // Wakes requests that sit in a scripted delay when the server stops. It is paired with `mu` and
  // `stopping`.
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<LoggedRequest> log;
  std::vector<Script> scripts;
  std::vector<Scripted<PushConflictReply>> push_conflicts;
  std::vector<Scripted<PullCursorReply>> pull_cursors;
  std::vector<Scripted<AnswerLost>> lost_answers;
  bool upgrade_required = false;
  std::string policy_latest = "1.0.1";
  std::string policy_minimum = "1.0.0";
  // While set, this text is the whole policy answer, and the two versions above are not looked at.
  std::optional<std::string> policy_body;

  // Everything the data file keeps, under the names the handlers use.
  fake::ServerData data;
  // These references are bound to `data` of this very object, so `data` has to be declared before
  // them, and an Impl has to stay where it was built. FakeServer keeps it behind a unique_ptr for
  // its whole life.
  std::map<std::string, Account>& accounts = data.accounts;  // by login name
  std::map<std::int64_t, Device>& devices = data.devices;
  std::map<std::string, Token>& tokens = data.tokens;
  std::int64_t& next_account_id = data.next_account_id;
  std::int64_t& next_device_id = data.next_device_id;
  std::mt19937_64 rng{std::random_device{}()};
  // With a data file: the file, written through after every change.
  std::unique_ptr<fake::DataFile> file;
  std::string startup_error;

  // --- the data file; with `mu` held ---

  // Reads the data file at start; a missing one is created empty, a damaged
  // one is refused (it is never overwritten).
  bool load_data() {
    // On failure `file` stays null and the reason lands in `startup_error`, which
    // FakeServer::error() hands out.
    file = fake::DataFile::open(*options.data_file, data, startup_error);
    return file != nullptr;
  }

  // Writes a change through to the data file: only the rows it changed, and
  // nothing when nothing did. When it cannot be written the change is undone,
  // so that memory never holds what a restart would lose.
  bool persist() {
    // Without a data file there is nothing to fail, so callers can treat false as "the change did
    // not last": dispatch turns it into a 500, issue_token into an empty string and seed_account
    // into 0.
    if (!file) return true;
    std::string error;
    if (file->save(data, error)) return true;
    std::fprintf(stderr, "tuq-fake-server: cannot write %s (%s); the change was undone\n",
                 options.data_file->c_str(), error.c_str());
    return false;
  }

  // --- helpers; every one runs with `mu` held ---

  std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    for (std::uint8_t& b : raw)
      b = static_cast<std::uint8_t>(rng() & 0xFF);
    return tuq::hex::encode(raw);
  }

  std::string random_base64(std::size_t bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> raw(bytes);
    for (auto& b : raw)
      b = static_cast<unsigned char>(rng() & 0xFF);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); i += 3) {
      // Three bytes make one 24-bit number that is cut into four 6-bit letters; bytes missing at
      // the end count as zero and their letters become "=". 16 bytes give five full groups and one
      // group of a single byte, so 24 characters that end in "==".
      const std::uint32_t n = (raw[i] << 16) | ((i + 1 < raw.size() ? raw[i + 1] : 0) << 8) |
                              (i + 2 < raw.size() ? raw[i + 2] : 0);
      out.push_back(kAlphabet[(n >> 18) & 63]);
      out.push_back(kAlphabet[(n >> 12) & 63]);
      out.push_back(i + 1 < raw.size() ? kAlphabet[(n >> 6) & 63] : '=');
      out.push_back(i + 2 < raw.size() ? kAlphabet[n & 63] : '=');
    }
    return out;
  }

  Account* account_by_id(std::int64_t id) {
    for (auto& [name, a] : accounts) {
      if (a.state.id == id) return &a;
    }
    return nullptr;
  }

  // Finds or registers the device with this uuid for the account.
  Device& upsert_device(Account& account, const DeviceState& described) {
    // A device is known by account and uuid together, so the same uuid under another account
    // becomes a device of its own. One found again keeps its id, takes the new name, platform and
    // app version, and is no longer revoked: signing in brings a revoked device back.
    for (auto& [id, d] : devices) {
      if (d.account_id == account.state.id && d.state.uuid == described.uuid) {
        d.state.name = described.name;
        d.state.platform = described.platform;
        d.state.app_version = described.app_version;
        d.state.last_seen_at = now_ms();
        d.state.revoked = false;
        return d;
      }
    }
    Device d;
    d.account_id = account.state.id;
    d.state = described;
    d.state.id = next_device_id++;
    d.state.last_seen_at = now_ms();
    d.state.revoked = false;
    // The assignment yields the element inside the map, not the local `d`, so the reference
    // outlives this call. References into a std::map also survive later insertions.
    return devices[d.state.id] = d;
  }

  // The grant remembers the account's key version at the time of issue. handle_put_recovery
  // compares it with the current one to tell a session that began before the key changed.
  std::string new_token(const Account& account, const Device& device, bool recovery) {
    std::string t = "tok_" + random_hex(24);
    tokens[t] =
        Token{account.state.id, device.state.id, recovery, false, account.state.key_version};
    return t;
  }

  Json auth_response(const Account& a, const Device& d, const std::string& token) {
    Json j = Json::object();
    j["token"] = token;
    j["accountId"] = a.state.id;
    j["deviceId"] = d.state.id;
    j["keyVersion"] = a.state.key_version;
    j["wrapSalt"] = a.state.wrap_salt;
    j["keyCommit"] = a.state.key_commit;
    j["commitTag"] = a.state.commit_tag;
    return j;
  }

  static Json record_json(const RecordState& r) {
    Json j = Json::object();
    j["recordUuid"] = r.record_uuid;
    j["kind"] = r.kind;
    j["payload"] = r.payload;
    j["version"] = r.version;
    j["updatedAt"] = r.updated_at;
    j["deleted"] = r.deleted;
    j["serverSeq"] = r.server_seq;
    return j;
  }

  // The account and token behind the request's bearer header, or a 401.
  struct Caller {
    Account* account = nullptr;
    std::string token;
    Token* grant = nullptr;
  };
  // Checks the token, then its device, then its account; a miss at any point gives the same 401.
  // On success it refreshes the device's last-seen time and returns pointers into the maps, which
  // are good only while `mu` is held and the entries stay in place.
  std::optional<Caller> authenticate(const httplib::Request& req, Reply& failure) {
    const std::string header = req.get_header_value("Authorization");
    static constexpr std::string_view kPrefix = "Bearer ";
    // Filled in before the checks so that each early return below already carries its answer. A
    // caller that gets a value back ignores it.
    failure = error_reply(401, "unauthorized", "missing, invalid or revoked token");
    if (header.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    const std::string token = header.substr(kPrefix.size());
    auto it = tokens.find(token);
    if (it == tokens.end() || it->second.revoked) return std::nullopt;
    auto dev = devices.find(it->second.device_id);
    if (dev == devices.end() || dev->second.state.revoked) return std::nullopt;
    Account* a = account_by_id(it->second.account_id);
    if (a == nullptr) return std::nullopt;
    dev->second.state.last_seen_at = now_ms();
    return Caller{a, token, &it->second};
  }

  // The four fields are all required: the first one that is missing or of the wrong type ends the
  // read, and with_body turns that error into a 400.
  static tuq::json::ReadResult<DeviceState> read_device(const ObjectReader& body) {
    TUQ_TRY(const Json* dv, body.object("device"));
    TUQ_TRY(auto d, ObjectReader::of(*dv));
    DeviceState s;
    TUQ_TRY(s.uuid, d.string("deviceUuid"));
    TUQ_TRY(s.name, d.string("deviceName"));
    TUQ_TRY(s.platform, d.string("platform"));
    TUQ_TRY(s.app_version, d.string("appVersion"));
    return s;
  }

  // Runs `f(reader)` over the request body read as a JSON object.
  template <class F>
  Reply with_body(const httplib::Request& req, F f) {
    auto parsed = tuq::json::parse(req.body);
    if (!parsed) return bad_request(parsed.error().message);
    auto reader = ObjectReader::of(*parsed);
    if (!reader) return bad_request(reader.error().message);
    auto reply = f(*reader);
    if (!reply) return bad_request(reply.error().message);
    return *reply;
  }

  using Handled = tuq::json::ReadResult<Reply>;

  // --- endpoints ---

  Reply handle_register(const httplib::Request& req) {
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      AccountState s;
      TUQ_TRY(s.login_name, b.string("loginName"));
      TUQ_TRY(s.kdf_salt, b.string("kdfSalt"));
      TUQ_TRY(s.auth_hash, b.string("authHash"));
      TUQ_TRY(s.wrap_salt, b.string("wrapSalt"));
      TUQ_TRY(s.key_commit, b.string("keyCommit"));
      TUQ_TRY(s.commit_tag, b.string("commitTag"));
      TUQ_TRY(std::string platform, b.string("platform"));
      TUQ_TRY(DeviceState device, read_device(b));
      if (s.login_name.empty()) return error_reply(422, "invalid_login_name", "empty login name");
      // The name is looked up before an id is drawn and before accounts[...] is used, since that
      // would create the entry for a taken or refused name.
      if (accounts.count(s.login_name)) {
        return error_reply(409, "login_taken", "this login name is already registered");
      }
      s.id = next_account_id++;
      // A new account starts at key version 1 with no recovery material; until handle_put_recovery
      // stores some, handle_recovery_code answers 404 for it.
      s.key_version = 1;
      Account& a = accounts[s.login_name];
      a.state = s;
      Device& d = upsert_device(a, device);
      return json_reply(200, auth_response(a, d, new_token(a, d, false)));
    });
  }

  Reply handle_login(const httplib::Request& req) {
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      TUQ_TRY(std::string login, b.string("loginName"));
      TUQ_TRY(std::string hash, b.string("authHash"));
      TUQ_TRY(DeviceState device, read_device(b));
      auto it = accounts.find(login);
      // An unknown login name and a wrong hash get the same answer, so a client cannot tell them
      // apart. Only a match reaches upsert_device, so a failed login registers no device.
      if (it == accounts.end() || it->second.state.auth_hash != hash) {
        return error_reply(401, "bad_credentials", "账号名或密码不正确");
      }
      Device& d = upsert_device(it->second, device);
      return json_reply(200, auth_response(it->second, d, new_token(it->second, d, false)));
    });
  }

  // Does two jobs by its query. Without login_name it hands out a fresh random salt and stores
  // nothing; the client sends the salt back later through handle_put_recovery. With login_name it
  // returns the salt stored for that account, which is needed to redeem a code.
  Reply handle_recovery_code(const httplib::Request& req) {
    Json j = Json::object();
    if (!req.has_param("login_name")) {
      j["recSalt"] = random_base64(16);
      return json_reply(200, j);
    }
    auto it = accounts.find(req.get_param_value("login_name"));
    if (it == accounts.end() || it->second.state.rec_salt.empty()) {
      return error_reply(404, "not_found", "no recovery material for this account");
    }
    j["recSalt"] = it->second.state.rec_salt;
    return json_reply(200, j);
  }

  Reply handle_put_recovery(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      TUQ_TRY(std::string proof, b.string("proof"));
      TUQ_TRY(std::string salt, b.string("recSalt"));
      TUQ_TRY(std::string commit, b.string("recCommit"));
      Json j = Json::object();
      j["keyVersion"] = caller->account->state.key_version;
      // Material sealed on a session from before the key changed can never
      // open the vault: it is not stored, so that it cannot replace the
      // code that works, and the answer's version tells the client so.
      const std::int64_t issued = caller->grant->key_version;
      // A grant whose key version is 0 is exempt from the check. Otherwise a token issued at
      // version 1 and used after a change to version 2 gets a 200 that says keyVersion 2, and the
      // old proof, salt and commitment stay.
      if (issued != 0 && issued != caller->account->state.key_version) return json_reply(200, j);
      caller->account->state.proof = proof;
      caller->account->state.rec_salt = salt;
      caller->account->state.rec_commit = commit;
      return json_reply(200, j);
    });
  }

  Reply handle_redeem(const httplib::Request& req) {
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      TUQ_TRY(std::string login, b.string("loginName"));
      TUQ_TRY(std::string proof, b.string("proof"));
      TUQ_TRY(DeviceState device, read_device(b));
      auto it = accounts.find(login);
      // The test for an empty proof matters: an account without recovery material has an empty
      // one, and a request with an empty proof would otherwise match it.
      if (it == accounts.end() || it->second.state.proof.empty() ||
          it->second.state.proof != proof) {
        return error_reply(401, "invalid_recovery", "recovery code not accepted");
      }
      Account& a = it->second;
      Device& d = upsert_device(a, device);
      Json j = Json::object();
      j["recSalt"] = a.state.rec_salt;
      j["recCommit"] = a.state.rec_commit;
      j["keyVersion"] = a.state.key_version;
      // The `true` marks the grant as a recovery token, which handle_complete_recovery insists on.
      // Redeeming changes no credentials yet, so the same code can be redeemed again if the client
      // stops here.
      j["token"] = new_token(a, d, true);
      return json_reply(200, j);
    });
  }

  struct NewAuth {
    std::string auth_hash, kdf_salt, wrap_salt, key_commit, commit_tag;
  };
  static tuq::json::ReadResult<NewAuth> read_new_auth(const ObjectReader& b) {
    NewAuth n;
    TUQ_TRY(n.auth_hash, b.string("newAuthHash"));
    TUQ_TRY(n.kdf_salt, b.string("newKdfSalt"));
    TUQ_TRY(n.wrap_salt, b.string("newWrapSalt"));
    TUQ_TRY(n.key_commit, b.string("newKeyCommit"));
    TUQ_TRY(n.commit_tag, b.string("newCommitTag"));
    return n;
  }
  // Replaces the login hash, the salts and the key commitment together and counts the key version
  // up by one. The recovery proof, salt and commitment are left alone, so a code stored earlier
  // still redeems, and so are the tokens, which keep the version they were issued at.
  static void apply_new_auth(Account& a, const NewAuth& n) {
    a.state.auth_hash = n.auth_hash;
    a.state.kdf_salt = n.kdf_salt;
    a.state.wrap_salt = n.wrap_salt;
    a.state.key_commit = n.key_commit;
    a.state.commit_tag = n.commit_tag;
    a.state.key_version += 1;
  }

  // Needs no bearer token: the login name with the current hash is the proof. The new values are
  // read in full before the hash is checked, so an incomplete body is a 400 even when the hash is
  // wrong too.
  Reply handle_change_auth(const httplib::Request& req) {
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      TUQ_TRY(std::string login, b.string("loginName"));
      TUQ_TRY(std::string hash, b.string("authHash"));
      TUQ_TRY(NewAuth n, read_new_auth(b));
      auto it = accounts.find(login);
      if (it == accounts.end() || it->second.state.auth_hash != hash) {
        return error_reply(401, "bad_credentials", "账号名或密码不正确");
      }
      apply_new_auth(it->second, n);
      return Reply{200, "{}"};
    });
  }

  Reply handle_complete_recovery(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    if (!caller->grant->recovery) {
      return error_reply(403, "recovery_token_required", "needs the token of a redeemed code");
    }
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      TUQ_TRY(NewAuth n, read_new_auth(b));
      apply_new_auth(*caller->account, n);
      // Spent only after the new credentials were read and applied. A malformed body ends in a 400
      // above this line and leaves the token usable for another try.
      caller->grant->revoked = true;  // one use
      return Reply{200, "{}"};
    });
  }

  Reply handle_devices(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    Json list = Json::array();
    for (const auto& [id, d] : devices) {
      // Devices of all accounts share one map, so the others are skipped here. Revoked devices
      // stay in the list with their flag set.
      if (d.account_id != caller->account->state.id) continue;
      Json j = Json::object();
      j["deviceId"] = d.state.id;
      j["deviceName"] = d.state.name;
      j["platform"] = d.state.platform;
      j["lastSeenAt"] = d.state.last_seen_at;
      j["revoked"] = d.state.revoked;
      j["current"] = d.state.id == caller->grant->device_id;
      list.push_back(std::move(j));
    }
    return json_reply(200, list);
  }

  Reply handle_revoke_device(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    const std::string id_text = req.path.substr(std::string_view("/v1/devices/").size());
    std::int64_t id = 0;
    try {
      std::size_t used = 0;
      id = std::stoll(id_text, &used);
      // stoll stops at the first character that is no digit, so "7x" would pass as 7 without this
      // check. Text that is no number at all, or one too large for 64 bits, throws and ends in the
      // same 400.
      if (used != id_text.size()) return bad_request("bad device id");
    } catch (const std::exception&) {
      return bad_request("bad device id");
    }
    auto it = devices.find(id);
    // A device of another account is answered like one that does not exist.
    if (it == devices.end() || it->second.account_id != caller->account->state.id) {
      return error_reply(404, "not_found", "no such device");
    }
    it->second.state.revoked = true;
    // The tokens are flagged as well as the device because upsert_device clears the device's flag
    // at the next sign-in. With the device flag alone, that sign-in would put every old token of
    // the device back in force. A device may revoke itself this way; its own token is then refused
    // from the next request on.
    for (auto& [t, grant] : tokens) {
      if (grant.device_id == id) grant.revoked = true;
    }
    return Reply{200, "{}"};
  }

  Reply handle_logout(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    // Ends this one token. The device stays registered and unrevoked, and other tokens it holds go
    // on working.
    caller->grant->revoked = true;
    return Reply{200, "{}"};
  }

  Reply handle_state(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    Json j = Json::object();
    j["serverSeq"] = caller->account->state.server_seq;
    j["serverTime"] = now_ms();
    j["liveRecords"] = caller->account->records.live();
    return json_reply(200, j);
  }

  Reply handle_pull(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      TUQ_TRY(std::int64_t since, b.i64("since"));
      TUQ_TRY(std::int64_t limit, b.i64_in("limit", 0, 0xFFFFFFFFll));
      // One record past the page says whether another page follows.
      std::vector<const RecordState*> newer;
      // The callback returns whether to go on, so collecting stops at limit + 1 records. With
      // limit 2 and five newer records three are gathered, two are sent and hasMore is true. With
      // limit 0 one is gathered, none is sent, hasMore is true and the cursor does not move.
      caller->account->records.each_after(since, [&](const RecordState& r) {
        newer.push_back(&r);
        return newer.size() <= static_cast<std::size_t>(limit);
      });
      const auto take = std::min<std::size_t>(newer.size(), static_cast<std::size_t>(limit));
      Json records = Json::array();
      // Starting from `since` keeps the cursor where it was when the page is empty.
      std::int64_t next = since;
      for (std::size_t i = 0; i < take; ++i) {
        records.push_back(record_json(*newer[i]));
        next = newer[i]->server_seq;
      }
      // Only nextSince is falsified: the records, hasMore and serverSeq of the page stay true. A
      // client can therefore notice a cursor that runs ahead of serverSeq.
      if (auto* ahead = newest_left(pull_cursors, [](const auto&) { return true; })) {
        ++ahead->used;
        next = ahead->reply.next_since;
      }
      Json j = Json::object();
      j["records"] = std::move(records);
      j["hasMore"] = take < newer.size();
      j["nextSince"] = next;
      j["serverSeq"] = caller->account->state.server_seq;
      return json_reply(200, j);
    });
  }

  // Applies a batch entirely or not at all. Each change names the version it was based on; one
  // that does not match the held version (0 for a record the server lacks) is a conflict, and a
  // single conflict turns the whole answer into a 409 with the server's copies. Changes and
  // sequence numbers are worked out on local copies, so neither a conflict nor a malformed later
  // change leaves a trace in the account.
  Reply handle_push(const httplib::Request& req) {
    Reply failure;
    auto caller = authenticate(req, failure);
    if (!caller) return failure;
    return with_body(req, [&](const ObjectReader& b) -> Handled {
      TUQ_TRY(const Json* changes, b.array("changes"));
      Account& a = *caller->account;
      // The batch's changes wait here and are stored only when all apply.
      std::map<std::string, RecordState> staged;
      // A local copy of the sequence. From 10, a batch of two gets 11 and 12, and the account
      // moves to 12 only at the end; after a conflict it is still 10 and the numbers are given out
      // anew.
      auto seq = a.state.server_seq;
      Json applied = Json::array();
      Json conflicts = Json::array();
      std::vector<Scripted<PushConflictReply>*> scripted_used;
      for (const auto& item : *changes) {
        TUQ_TRY(auto c, ObjectReader::of(item));
        RecordState r;
        TUQ_TRY(r.record_uuid, c.string("recordUuid"));
        TUQ_TRY(r.kind, c.string("kind"));
        TUQ_TRY(r.payload, c.string("payload"));
        TUQ_TRY(std::int64_t base, c.i64("baseVersion"));
        TUQ_TRY(r.updated_at, c.i64("updatedAt"));
        TUQ_TRY(r.deleted, c.boolean("deleted"));
        const std::string& uuid = r.record_uuid;
        // The use is noted in `scripted_used` and counted after the loop. Counting here would
        // spend a script with times = 1 on the record's first change and let a second change of
        // the same record in this batch be judged as usual.
        if (auto* scripted = newest_left(push_conflicts, [&](const PushConflictReply& p) {
              return p.record_uuid == uuid;
            })) {
          Json conflict = Json::object();
          conflict["recordUuid"] = uuid;
          const auto& copy = scripted->reply.server;
          conflict["server"] = copy ? record_json(*copy) : Json(nullptr);
          conflicts.push_back(std::move(conflict));
          scripted_used.push_back(scripted);
          continue;
        }
        auto in_batch = staged.find(uuid);
        // An earlier change of the same batch counts as the held copy. With version 4 stored, two
        // changes of one record must name bases 4 and 5 and become versions 5 and 6; only the last
        // is stored, though both used up a sequence number.
        const RecordState* held =
            in_batch != staged.end() ? &in_batch->second : a.records.find(uuid);
        const std::int64_t current = held == nullptr ? 0 : held->version;
        if (base != current) {
          Json conflict = Json::object();
          conflict["recordUuid"] = r.record_uuid;
          conflict["server"] = held == nullptr ? Json(nullptr) : record_json(*held);
          conflicts.push_back(std::move(conflict));
          continue;
        }
        r.version = current + 1;
        r.server_seq = ++seq;
        Json done = Json::object();
        done["recordUuid"] = r.record_uuid;
        done["version"] = r.version;
        applied.push_back(std::move(done));
        staged[r.record_uuid] = r;
      }
      // A script answers once per push, however often its record appears.
      std::sort(scripted_used.begin(), scripted_used.end());
      // std::unique drops only neighbours that are equal, so it relies on the sort just before it.
      scripted_used.erase(std::unique(scripted_used.begin(), scripted_used.end()),
                          scripted_used.end());
      for (auto* scripted : scripted_used)
        ++scripted->used;
      if (!conflicts.empty()) {
        // A stale base version anywhere applies nothing.
        Json j = Json::object();
        j["error"] = "conflict";
        j["message"] = "stale base version";
        j["conflicts"] = std::move(conflicts);
        j["serverSeq"] = a.state.server_seq;
        return json_reply(409, j);
      }
      // Goes by uuid, not by the order of the batch. The sequence numbers were given out in the
      // loop above, so the order of storing does not affect them.
      for (auto& [uuid, r] : staged)
        a.records.put(std::move(r));
      a.state.server_seq = seq;
      Json j = Json::object();
      j["applied"] = std::move(applied);
      j["conflicts"] = Json::array();
      j["serverSeq"] = seq;
      return json_reply(200, j);
    });
  }

  Reply handle_update_policy(const httplib::Request& req) {
    // The raw body comes first, before the client's version is even parsed, so it is served for a
    // missing or malformed version too.
    if (policy_body) return Reply{200, *policy_body};
    const auto current = parse_version(req.get_param_value("version"));
    const auto latest = parse_version(policy_latest);
    const auto minimum = parse_version(policy_minimum);
    if (!current) return bad_request("bad version");
    Json j = Json::object();
    j["latestVersion"] = policy_latest;
    j["minimumSupportedVersion"] = policy_minimum;
    // A policy version that does not parse switches its flag off instead of failing. The
    // comparisons are strict: with minimum 1.0.0, a client at 1.0.0 is still supported and one at
    // 0.9.9 must update.
    j["updateAvailable"] = latest && *current < *latest;
    j["updateRequired"] = minimum && *current < *minimum;
    j["enforceAt"] = nullptr;
    j["forceReason"] = "";
    j["releaseNotes"] = "";
    j["publishedAt"] = nullptr;
    j["checkAfterSeconds"] = 3600;
    j["downloadPageUrl"] = "https://tuq.example/download";
    return json_reply(200, j);
  }

  // Knows method and path together, so a known path with the wrong method falls through to the 404
  // at the end, like an unknown path.
  Reply route(const httplib::Request& req) {
    const std::string& m = req.method;
    const std::string& p = req.path;
    if (m == "POST" && p == "/v1/register") return handle_register(req);
    if (m == "POST" && p == "/v1/login") return handle_login(req);
    if (m == "GET" && p == "/v1/recovery/code") return handle_recovery_code(req);
    if (m == "POST" && p == "/v1/recovery") return handle_put_recovery(req);
    if (m == "POST" && p == "/v1/recovery/redeem") return handle_redeem(req);
    if (m == "POST" && p == "/v1/change-auth") return handle_change_auth(req);
    if (m == "POST" && p == "/v1/complete-recovery") return handle_complete_recovery(req);
    if (m == "GET" && p == "/v1/devices") return handle_devices(req);
    if (m == "DELETE" && path_matches("/v1/devices/*", p)) return handle_revoke_device(req);
    if (m == "POST" && p == "/v1/logout") return handle_logout(req);
    if (m == "GET" && p == "/v1/state") return handle_state(req);
    if (m == "POST" && p == "/v1/records/pull") return handle_pull(req);
    if (m == "POST" && p == "/v1/records/push") return handle_push(req);
    if (m == "GET" && p == "/v1/client/update-policy") return handle_update_policy(req);
    return error_reply(404, "not_found", "no such endpoint");
  }

  // --- control endpoints of the standalone program ---
  Reply control(const httplib::Request& req) {
    const std::string& p = req.path;
    if (req.method == "POST" && p == "/__fake/reset") {
      reset_locked();
      // This endpoint empties the request log as well, which FakeServer::reset() does not do.
      log.clear();
      return Reply{200, "{}"};
    }
    if (req.method == "GET" && p == "/__fake/requests") {
      Json list = Json::array();
      for (const auto& r : log) {
        Json j = Json::object();
        j["method"] = r.method;
        j["target"] = r.target;
        j["body"] = r.body;
        Json h = Json::object();
        // Names are lowered so that a test can look them up in one spelling. As they are keys of a
        // JSON object, a header sent twice shows only its last value here.
        for (const auto& [k, v] : r.headers)
          h[tuq::text::ascii_lower(k)] = v;
        j["headers"] = std::move(h);
        list.push_back(std::move(j));
      }
      return json_reply(200, list);
    }
    if (req.method == "POST" && p == "/__fake/script") {
      return with_body(req, [&](const ObjectReader& b) -> Handled {
        TUQ_TRY(std::string endpoint, b.string("endpoint"));
        ScriptedReply s;
        TUQ_TRY(auto status, b.opt_i64("status"));
        // Left out, the status stays unset, and the script then only delays the request or loses
        // its answer.
        if (status) s.status = static_cast<int>(*status);
        TUQ_TRY(auto body, b.opt_string("body"));
        s.body = body.value_or("");
        TUQ_TRY(auto delay, b.opt_i64("delayMs"));
        s.delay = std::chrono::milliseconds(delay.value_or(0));
        TUQ_TRY(auto times, b.opt_i64("times"));
        s.times = static_cast<int>(times.value_or(-1));
        TUQ_TRY(auto lose, b.opt_boolean("loseAnswer"));
        s.lose_answer = lose.value_or(false);
        add_script(std::move(endpoint), std::move(s));
        return Reply{200, "{}"};
      });
    }
    if (req.method == "POST" && p == "/__fake/upgrade-required") {
      return with_body(req, [&](const ObjectReader& b) -> Handled {
        TUQ_TRY(upgrade_required, b.boolean("on"));
        return Reply{200, "{}"};
      });
    }
    if (req.method == "POST" && p == "/__fake/update-policy") {
      policy_body = req.body;
      return Reply{200, "{}"};
    }
    return error_reply(404, "not_found", "no such control endpoint");
  }

  // Splits at the first space: "POST /v1/login" becomes method "POST" and path "/v1/login". For
  // "*" both stay empty, and the empty method is what dispatch takes as "matches every request".
  void add_script(std::string endpoint, ScriptedReply reply) {
    Script s;
    if (endpoint != "*") {
      const auto space = endpoint.find(' ');
      s.method = endpoint.substr(0, space);
      s.path = space == std::string::npos ? "" : endpoint.substr(space + 1);
    }
    s.reply = std::move(reply);
    scripts.push_back(std::move(s));
  }

  // Expects `mu` to be held and leaves saving to the caller. The id counters are not set back, so
  // accounts and devices created afterwards get new ids, and the request log is kept.
  void reset_locked() {
    accounts.clear();
    devices.clear();
    tokens.clear();
    scripts.clear();
    push_conflicts.clear();
    pull_cursors.clear();
    lost_answers.clear();
    upgrade_required = false;
    policy_body.reset();
    policy_latest = "1.0.1";
    policy_minimum = "1.0.0";
  }

  // Waits out a scripted delay; a stopping server cuts it short.
  void wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    // wait_for gives up `mu` while it sleeps, so other requests and the test's own calls go on
    // during the delay. It returns when the time is up or when the server stops, and the caller
    // has to look at `stopping` to know which.
    stopping_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  // Handles one request from start to end under `mu`, so requests take effect one after another.
  // The order decides who wins: control endpoints (not logged), the log, a script, update files,
  // the 426 switch, then the real handler. The change is saved before a lost answer is simulated,
  // so that a client that reads a cut-off reply really faces a server that has committed.
  void dispatch(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    if (options.control_endpoints && req.path.rfind("/__fake/", 0) == 0) {
      Reply r = control(req);
      if (!persist()) r = error_reply(500, "storage_failed", "the data file cannot be written");
      res.status = r.status;
      res.set_content(r.body, "application/json");
      return;
    }
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    entry.target = req.target;
    for (const auto& [k, v] : req.headers) {
      // httplib puts these entries among the headers itself; the client did not send them, so they
      // are kept out of the log.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      entry.headers.emplace_back(k, v);
    }
    entry.body = req.body;
    entry.remote_port = req.remote_port;
    log.push_back(std::move(entry));

    Script* chosen = nullptr;
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
      const bool method_ok = it->method.empty() || it->method == req.method;
      const bool path_ok = it->method.empty() || path_matches(it->path, req.path);
      const bool left = it->reply.times < 0 || it->used < it->reply.times;
      if (method_ok && path_ok && left) {
        chosen = &*it;
        break;
      }
    }
    Reply reply;
    std::string content_type = "application/json";
    // Read now because `chosen` must not be followed once the lock has been given up below.
    const bool lose_answer = chosen != nullptr && chosen->reply.lose_answer;
    if (chosen != nullptr) {
      ++chosen->used;
      // A copy, since waiting and holding both release `mu`. Another thread may then add or clear
      // scripts, which can move or destroy the element `chosen` points to.
      const ScriptedReply scripted = chosen->reply;
      wait(lock, scripted.delay);
      if (scripted.hold) {
        // The lock is released so that the test can call the server's own methods, and other
        // requests can be served, while this one is held.
        lock.unlock();
        scripted.hold();
        lock.lock();
      }
      // The server may have begun to stop during the delay or the hold; the request is then
      // dropped without touching any state.
      if (stopping) return;
      // A script with a status replaces the handler altogether: nothing is carried out, and the
      // 426 switch does not apply. Without a status the request goes on below, delayed, and meets
      // both.
      if (scripted.status) {
        res.status = *scripted.status;
        if (scripted.chunked) {
          // No length up front: the client learns the size only as it reads.
          auto body = std::make_shared<std::string>(scripted.body);
          // httplib calls the provider after dispatch has returned, so the body is owned by a
          // shared pointer captured by value; a reference to `scripted` would be dangling by then.
          // A body of 150 KiB goes out as 64, 64 and 22 KiB, and the next call, with the offset at
          // the end, finishes the stream.
          res.set_chunked_content_provider(
              scripted.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                constexpr std::size_t kChunk = 64 * 1024;
                if (offset < body->size()) {
                  const std::size_t n = std::min(kChunk, body->size() - offset);
                  return sink.write(body->data() + offset, n);
                }
                sink.done();
                return true;
              });
        } else if (!scripted.body.empty()) {
          res.set_content(scripted.body, scripted.content_type.c_str());
        }
        return;
      }
    }
    // The update host is not the API: the version policy's 426 leaves it be.
    if (options.updates_dir && req.method == "GET" &&
        req.path.starts_with(detail::kUpdatesPrefix)) {
      const detail::FileReply file = detail::serve_update_file(*options.updates_dir, req.path);
      res.status = file.status;
      res.set_content(file.body, file.content_type.c_str());
      return;
    }
    if (upgrade_required) {
      reply = error_reply(426, "upgrade_required", "this client version is no longer supported");
    } else {
      reply = route(req);
      // A failed save replaces the handler's answer with a 500, so a client is not told of a
      // success that was undone.
      if (!only_reads(req) && !persist()) {
        reply = error_reply(500, "storage_failed", "the data file cannot be written");
      }
    }
    const std::string endpoint = req.method + " " + req.path;
    auto* lost =
        newest_left(lost_answers, [&](const AnswerLost& l) { return l.endpoint == endpoint; });
    // Only a 2xx answer is lost and counted. A 409 or a 426 reaches the client whole and leaves
    // the script in wait for the next success.
    if (lost && reply.status / 100 == 2) {
      ++lost->used;
      reply.lost = true;
    }
    res.status = reply.status;
    if (lose_answer || reply.lost) {
      // The status line and headers go out, then the connection ends before
      // the body it announced (one byte more than any body, so that even an
      // empty one is owed).
      res.set_content_provider(reply.body.size() + 1, content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(reply.body, content_type.c_str());
  }
};

FakeServer::FakeServer() : FakeServer(FakeServerOptions{}) {}

// Each early return leaves `started` false, which running() reports; a refused data file also
// leaves `server` null. Binding happens here and not on the new thread, so that the port is known
// and a port in use is noticed before the constructor returns.
FakeServer::FakeServer(FakeServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const auto& o = impl_->options;
  if (o.data_file && !impl_->load_data()) return;
  if (o.tls_cert_file && o.tls_key_file) {
    auto ssl =
        std::make_unique<httplib::SSLServer>(o.tls_cert_file->c_str(), o.tls_key_file->c_str());
    if (!ssl->is_valid()) return;
    impl_->server = std::move(ssl);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto& svr = *impl_->server;
  svr.set_keep_alive_timeout(1);
  svr.set_tcp_nodelay(true);
  Impl* impl = impl_.get();
  // Captures the bare Impl pointer. That holds because stop() joins the listener thread before the
  // Impl is destroyed.
  const auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->dispatch(req, res);
  };
  // Methods the API has no use for are caught as well, so that they are logged, can be scripted
  // and end in route's 404 rather than in a reply made by httplib.
  svr.Get(".*", handler);
  svr.Post(".*", handler);
  svr.Delete(".*", handler);
  svr.Put(".*", handler);
  svr.Patch(".*", handler);
  svr.Options(".*", handler);

  if (o.port == 0) {
    // Returns the port the system picked, or a value that is not positive when binding failed.
    impl_->port = svr.bind_to_any_port(o.host);
    if (impl_->port <= 0) return;
  } else {
    if (!svr.bind_to_port(o.host, o.port)) return;
    impl_->port = o.port;
  }
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // Waits until the listener is up, so that a test can connect at once and an early stop() finds a
  // running server to stop.
  while (!svr.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->started = true;
}

FakeServer::~FakeServer() {
  stop();
}

// May be called again, as the destructor does after an explicit stop: the thread is then no longer
// joinable and the rest does no harm. A request held by a script's `hold` is not woken from here,
// so the test has to release it first or the join waits for it.
void FakeServer::stop() {
  if (!impl_->server) return;
  {
    // The flag is set under `mu` so that a request which has just tested it and is about to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->started = false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Saves what requests that only read have left unwritten, namely the devices' last-seen times.
  impl_->persist();
}

std::string FakeServer::error() const {
  return impl_->startup_error;
}

bool FakeServer::running() const {
  return impl_->started;
}
int FakeServer::port() const {
  return impl_->port;
}

std::string FakeServer::base_url() const {
  const bool tls = impl_->options.tls_cert_file.has_value();
  return std::string(tls ? "https://" : "http://") + impl_->options.host + ":" +
         std::to_string(impl_->port);
}

std::vector<LoggedRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log.size();
}

void FakeServer::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->log.clear();
}

void FakeServer::script(std::string endpoint, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->add_script(std::move(endpoint), std::move(reply));
}

// Drops the sync scripts and lost answers along with the endpoint scripts. The 426 switch and the
// version policy stay as they are.
void FakeServer::clear_scripts() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->scripts.clear();
  impl_->push_conflicts.clear();
  impl_->pull_cursors.clear();
  impl_->lost_answers.clear();
}

void FakeServer::set_upgrade_required(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->upgrade_required = on;
}

void FakeServer::set_policy_versions(std::string latest, std::string minimum) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->policy_latest = std::move(latest);
  impl_->policy_minimum = std::move(minimum);
  // A raw body would otherwise go on hiding the versions just set.
  impl_->policy_body.reset();
}

void FakeServer::set_policy_body(std::string raw_json) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->policy_body = std::move(raw_json);
}

void FakeServer::reset() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->reset_locked();
  impl_->persist();
}

// Replaces an account of the same name: the records go, the sequence returns to 0 and a new id is
// drawn. Devices and tokens of the former id stay in their maps but lead to no account any more,
// so authenticate refuses them. Returns 0 when the data file could not be written.
std::int64_t FakeServer::seed_account(const AccountSeed& seed) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Account& a = impl_->accounts[seed.login_name];
  a.records.clear();
  a.state = AccountState{};
  a.state.id = impl_->next_account_id++;
  a.state.login_name = seed.login_name;
  a.state.auth_hash = seed.auth_hash;
  a.state.kdf_salt = seed.kdf_salt;
  a.state.wrap_salt = seed.wrap_salt;
  a.state.key_commit = seed.key_commit;
  a.state.commit_tag = seed.commit_tag;
  a.state.key_version = seed.key_version;
  a.state.rec_salt = seed.rec_salt;
  a.state.rec_commit = seed.rec_commit;
  a.state.proof = seed.proof;
  // Copied before the save, because a save that fails undoes the change that `a` refers to.
  const std::int64_t id = a.state.id;
  return impl_->persist() ? id : 0;
}

// Makes a working session without a login request. An existing device with this uuid is taken
// over: it gets the fixed test description below and is no longer revoked. Returns an empty string
// for an unknown account or when saving failed.
std::string FakeServer::issue_token(std::string_view login_name, std::string_view device_uuid) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return {};
  DeviceState described;
  described.uuid = std::string(device_uuid);
  described.name = "test device";
  described.platform = "linux";
  described.app_version = "0.1.0";
  Device& d = impl_->upsert_device(it->second, described);
  std::string token = impl_->new_token(it->second, d, false);
  return impl_->persist() ? token : std::string();
}

void FakeServer::revoke_token(std::string_view token) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->tokens.find(std::string(token));
  // The entry stays in the map with its flag set; tokens() leaves it out and authenticate refuses
  // it.
  if (it != impl_->tokens.end()) it->second.revoked = true;
  impl_->persist();
}

std::optional<AccountState> FakeServer::account(std::string_view login_name) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return std::nullopt;
  return it->second.state;
}

std::vector<DeviceState> FakeServer::devices(std::string_view login_name) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<DeviceState> out;
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return out;
  for (const auto& [id, d] : impl_->devices) {
    if (d.account_id == it->second.state.id) out.push_back(d.state);
  }
  return out;
}

std::vector<RecordState> FakeServer::records(std::string_view login_name) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<RecordState> out;
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return out;
  return it->second.records.in_order();
}

void FakeServer::put_record(std::string_view login_name, RecordState record) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return;
  Account& a = it->second;
  const RecordState* existing = a.records.find(record.record_uuid);
  // A version given by the caller is stored as it is, even one lower than the held copy's, which
  // replay_record depends on. Otherwise a new record gets 1 and a held one goes up by one, from 3
  // to 4 for example.
  if (record.version <= 0) {
    record.version = existing == nullptr ? 1 : existing->version + 1;
  }
  record.server_seq = ++a.state.server_seq;
  a.records.put(std::move(record));
  impl_->persist();
}

}  // namespace tuq::test

namespace tuq::test {

// Must be called without `mu` held: records() and account() each take it themselves. An unknown
// account gives an empty snapshot with sequence 0.
RecordsSnapshot FakeServer::snapshot_records(std::string_view login_name) const {
  RecordsSnapshot snapshot;
  snapshot.records = records(login_name);
  const auto state = account(login_name);
  snapshot.server_seq = state ? state->server_seq : 0;
  return snapshot;
}

void FakeServer::restore_records(std::string_view login_name, const RecordsSnapshot& snapshot) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return;
  Account& a = it->second;
  a.records.clear();
  for (const RecordState& r : snapshot.records)
    a.records.put(r);
  // Taking the sequence back means that its numbers are given out again. With a backup at 5 and
  // the account at 9, the next push gets 6 once more, while a client that pulled up to 9 holds a
  // cursor ahead of the server.
  a.state.server_seq = snapshot.server_seq;
  impl_->persist();
}

void FakeServer::set_back_sequence(std::string_view login_name, std::int64_t server_seq) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return;
  Account& a = it->second;
  std::vector<RecordState> ordered = a.records.in_order();
  const auto count = static_cast<std::int64_t>(ordered.size());
  // Never less than the number of records, so that the lowest number is at least 1. Three records
  // set back to 10 become 8, 9 and 10; set back to 1 they become 1, 2 and 3, and the account's
  // sequence is 3.
  const std::int64_t newest = std::max(server_seq, count);
  a.records.clear();
  for (std::int64_t i = 0; i < count; ++i) {
    RecordState& r = ordered[static_cast<std::size_t>(i)];
    r.server_seq = newest - count + 1 + i;
    a.records.put(std::move(r));
  }
  a.state.server_seq = newest;
  impl_->persist();
}

void FakeServer::replay_record(std::string_view login_name, RecordState old_copy,
                               std::int64_t version) {
  // Raised to at least 1, because put_record reads 0 or less as a request to choose the next
  // version itself. The sequence number in the old copy does not matter, as put_record assigns a
  // fresh one.
  old_copy.version = std::max<std::int64_t>(version, 1);
  put_record(login_name, std::move(old_copy));
}

bool FakeServer::forge_deletion(std::string_view login_name, std::string_view record_uuid) {
  std::optional<RecordState> current;
  // Works on the copy that records() returns, so moving an element out of it leaves the stored
  // record as it was. The lock is not held between this search and put_record below.
  for (RecordState& r : records(login_name)) {
    if (r.record_uuid == record_uuid) current = std::move(r);
  }
  if (!current) return false;
  current->deleted = true;
  current->version += 1;
  put_record(login_name, std::move(*current));
  return true;
}

void FakeServer::script_push_conflict(PushConflictReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->push_conflicts.push_back({std::move(reply)});
}

void FakeServer::script_answer_lost(AnswerLost reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->lost_answers.push_back({std::move(reply)});
}

std::vector<std::string> FakeServer::tokens(std::string_view login_name) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<std::string> out;
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return out;
  for (const auto& [token, grant] : impl_->tokens) {
    if (grant.account_id == it->second.state.id && !grant.revoked) out.push_back(token);
  }
  return out;
}

void FakeServer::keep_only_tokens(std::string_view login_name,
                                  const std::vector<std::string>& kept) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->accounts.find(std::string(login_name));
  if (it == impl_->accounts.end()) return;
  // Erases the tokens instead of flagging them; their devices stay registered and unrevoked.
  // Tokens of other accounts are not touched, and an empty `kept` signs out every device of this
  // one.
  std::erase_if(impl_->tokens, [&](const auto& entry) {
    return entry.second.account_id == it->second.state.id &&
           std::find(kept.begin(), kept.end(), entry.first) == kept.end();
  });
  impl_->persist();
}

void FakeServer::script_pull_cursor(PullCursorReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->pull_cursors.push_back({reply});
}

}  // namespace tuq::test
