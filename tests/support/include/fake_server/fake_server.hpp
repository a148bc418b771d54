#pragma once
// FakeServer: an in-process fake of the /v1 server API on 127.0.0.1 with real
// semantics: accounts (auth hash, salts, key commitment, key version, recovery
// material), devices and revocable bearer tokens (one-use recovery tokens),
// records with versions and a per-account change sequence, 409 conflicts,
// pages by sequence and a configurable version policy. Every request is
// logged; replies can be scripted per endpoint (status, raw body, delay), and
// "426 upgrade_required for everything" is one switch.
//
//   tuq::test::FakeServer server;                 // ephemeral port
//   auto client = BackendClient::new_with_version(server.base_url(), "1.0.1");
//   server.script("POST /v1/login", {.status = 500, .body = R"({"error":"x"})"});
//   server.requests().back().body;                // exactly what was sent

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuq::test {

// One request as received, logged before it is answered.
struct LoggedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  int remote_port = 0;  // the client's end of the connection it came on

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// A scripted reply for an endpoint. Without a status the request is handled
// normally after the delay (a pure delay).
struct ScriptedReply {
  std::optional<int> status{};
  std::string body{};  // sent as is
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  int times = -1;        // how many requests it answers; -1 for all
  bool chunked = false;  // sent in chunks without a Content-Length
  // Without a status: the request is carried out (and stored) as usual, and
  // then the connection is closed before the answer's body: the server
  // committed, the client never learns it.
  bool lose_answer = false;
  // Run before the reply (after the delay), without the server's own lock
  // held: a test holds the request there on a latch of its own until it
  // lets it go.
  std::function<void()> hold{};
};

struct FakeServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  // Serve HTTPS with this PEM certificate chain and key.
  std::optional<std::string> tls_cert_file{};
  std::optional<std::string> tls_key_file{};
  // Also answer the /__fake/ control endpoints (the standalone program).
  bool control_endpoints = false;
  // Keep accounts, devices, tokens and records in this SQLite file, each
  // change written through in one transaction (only the rows it changed) and
  // read back at start: a missing file is created, a JSON data file of
  // earlier builds is carried over in place, a damaged one makes the server
  // refuse to start (see error()).
  std::optional<std::string> data_file{};
  // Serve GET /updates/<path> from <updates_dir>/<path> (the update host).
  std::optional<std::filesystem::path> updates_dir{};
};

// Seeds an account directly, without the register request.
struct AccountSeed {
  std::string login_name{};
  std::string auth_hash = "auth";
  std::string kdf_salt = "kdf-salt";
  std::string wrap_salt = "wrap-salt";
  std::string key_commit = "key-commit";
  std::string commit_tag = "commit-tag";
  std::int64_t key_version = 1;
  std::string rec_salt{};  // empty: no recovery material yet
  std::string rec_commit{};
  std::string proof{};
};

struct AccountState {
  std::int64_t id = 0;
  std::string login_name;
  std::string auth_hash;
  std::string kdf_salt;
  std::string wrap_salt;
  std::string key_commit;
  std::string commit_tag;
  std::int64_t key_version = 0;
  std::string rec_salt;
  std::string rec_commit;
  std::string proof;
  std::int64_t server_seq = 0;  // the account's change sequence
  bool operator==(const AccountState&) const = default;
};

struct DeviceState {
  std::int64_t id = 0;
  std::string uuid;
  std::string name;
  std::string platform;
  std::string app_version;
  std::int64_t last_seen_at = 0;
  bool revoked = false;
  bool operator==(const DeviceState&) const = default;
};

struct RecordState {
  std::string record_uuid;
  std::string kind = "login";
  std::string payload;  // base64 as the client sent it
  std::int64_t version = 0;
  std::int64_t updated_at = 0;
  bool deleted = false;
  std::int64_t server_seq = 0;
};

// The whole record state of an account: what a backup of the server holds.
struct RecordsSnapshot {
  std::vector<RecordState> records;  // by server sequence
  std::int64_t server_seq = 0;
};

// Answers a push whose batch holds `record_uuid` with 409, as if the server
// held `server` (null when absent: the server gives no copy) at a version the
// change's base does not match. The other changes of the batch are judged as
// usual; as with any stale base, nothing of the batch is applied.
struct PushConflictReply {
  std::string record_uuid;
  std::optional<RecordState> server{};
  int times = 1;  // how many pushes it answers; -1 for all
};

// Answers a pull as usual but with `nextSince` replaced by `next_since`,
// which may run ahead of the page's own `serverSeq`.
struct PullCursorReply {
  std::int64_t next_since = 0;
  int times = 1;  // how many pulls it answers; -1 for all
};

// Handles the next request of `endpoint` ("METHOD /path") as usual and, when
// it succeeded, drops the answer on the way: the client reads a cut-off reply
// (a transport error) while the server has done what was asked (a push
// applied, a password changed).
struct AnswerLost {
  std::string endpoint = "POST /v1/records/push";
  int times = 1;  // how many successful requests lose their answer; -1 for all
};

class FakeServer {
 public:
  FakeServer();
  explicit FakeServer(FakeServerOptions options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // False when the port could not be bound, the TLS files not loaded or the
  // data file not read.
  bool running() const;
  // Why the server did not start, when the data file was the reason.
  std::string error() const;
  int port() const;
  // "http://127.0.0.1:{port}" (https with TLS).
  std::string base_url() const;
  void stop();

  // --- request log ---
  std::vector<LoggedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

  // --- scripted replies ---
  // `endpoint` is "METHOD /path" (path without query; "*" as the last path
  // segment matches any, as in "DELETE /v1/devices/*") or "*" for every
  // request. The newest matching script wins.
  void script(std::string endpoint, ScriptedReply reply);
  void clear_scripts();
  // 426 {"error":"upgrade_required",…} for every request while on.
  void set_upgrade_required(bool on);

  // --- version policy ---
  // The policy answered for a running version: flags computed from these.
  void set_policy_versions(std::string latest, std::string minimum);
  // Answers this body verbatim instead (status 200).
  void set_policy_body(std::string raw_json);

  // --- state ---
  // Drops every account, device, token, record and script; keeps the log.
  void reset();
  std::int64_t seed_account(const AccountSeed& seed);
  // Registers (or reuses) a device of the account and issues a bearer token.
  std::string issue_token(std::string_view login_name, std::string_view device_uuid = "dev-1");
  void revoke_token(std::string_view token);
  std::optional<AccountState> account(std::string_view login_name) const;
  std::vector<DeviceState> devices(std::string_view login_name) const;
  // The account's records ordered by server sequence.
  std::vector<RecordState> records(std::string_view login_name) const;
  // Stores a record as if pushed: the version is kept if given (> 0) or
  // raised, and the record gets the next sequence number.
  void put_record(std::string_view login_name, RecordState record);

  // --- a server that lost or lies about its records ---
  // A restore from a backup: `snapshot_records` is the backup, and
  // `restore_records` puts every record, its version and sequence number and
  // the account's sequence back as they were then (records created since are
  // gone). Accounts, devices and tokens are left as they are.
  RecordsSnapshot snapshot_records(std::string_view login_name) const;
  void restore_records(std::string_view login_name, const RecordsSnapshot& snapshot);
  // The account's sequence set back to `server_seq`: the records are numbered
  // again in their order so that the newest has it (never below the number
  // of records, so that each keeps a number of its own).
  void set_back_sequence(std::string_view login_name, std::int64_t server_seq);
  // An old copy served again: stored as it was but at `version` (the same as,
  // lower or higher than the current one) with the next sequence number.
  void replay_record(std::string_view login_name, RecordState old_copy, std::int64_t version);
  // The current copy of the record flagged deleted with its payload intact,
  // one version up, with the next sequence number. False when there is none.
  bool forge_deletion(std::string_view login_name, std::string_view record_uuid);
  // Scripted answers of the sync endpoints (the newest matching one wins;
  // clear_scripts drops them too).
  void script_push_conflict(PushConflictReply reply);
  void script_pull_cursor(PullCursorReply reply);
  void script_answer_lost(AnswerLost reply);
  // The account's bearer tokens in force now, and a restore of a backup that
  // takes them with it: every token of the account not in `kept` (issued
  // since the backup) is gone, and its device must sign in again.
  std::vector<std::string> tokens(std::string_view login_name) const;
  void keep_only_tokens(std::string_view login_name, const std::vector<std::string>& kept);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tuq::test
