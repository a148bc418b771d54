/*
 * Translates between the client's structs and the JSON of requests and answers. The body builders
 * fill objects with camelCase keys, and the readers take an answer apart field by field. A struct
 * reader stops at the first field it cannot read and returns that error, so no half-filled struct
 * reaches the caller. Only read_error_body starts from text and parses it itself; the other
 * readers are handed a tree that is already parsed.
 */
#include "tuq/client/account_wire.hpp"

#include "tuq/base/wipe.hpp"

namespace tuq::client {
namespace wire {

using Json = nlohmann::json;

namespace {

Json object() {
  return Json::object();
}
// Copies the view, so that the JSON value owns its text and does not depend on the request's
// memory.
std::string str(std::string_view s) {
  return std::string(s);
}

}  // namespace

Json register_body(const RegisterRequest& r, const DeviceInfo& device) {
  Json j = object();
  j["loginName"] = str(r.login_name);
  j["kdfSalt"] = str(r.kdf_salt);
  j["authHash"] = str(r.auth_hash);
  j["wrapSalt"] = str(r.wrap_salt);
  j["keyCommit"] = str(r.key_commit);
  j["commitTag"] = str(r.commit_tag);
  j["platform"] = str(r.platform);
  j["device"] = device.to_json();
  return j;
}

Json login_body(std::string_view login_name, std::string_view auth_hash, const DeviceInfo& device) {
  Json j = object();
  j["loginName"] = str(login_name);
  j["authHash"] = str(auth_hash);
  j["device"] = device.to_json();
  return j;
}

// Carries neither a login name nor a device, unlike redeem_recovery_body, which sends both along
// with the proof.
Json put_recovery_body(std::string_view proof, std::string_view rec_salt,
                       std::string_view rec_commit) {
  Json j = object();
  j["proof"] = str(proof);
  j["recSalt"] = str(rec_salt);
  j["recCommit"] = str(rec_commit);
  return j;
}

Json redeem_recovery_body(std::string_view login_name, std::string_view proof,
                          const DeviceInfo& device) {
  Json j = object();
  j["loginName"] = str(login_name);
  j["proof"] = str(proof);
  j["device"] = device.to_json();
  return j;
}

Json change_auth_body(const ChangeAuthRequest& r) {
  Json j = object();
  j["loginName"] = str(r.login_name);
  j["authHash"] = str(r.auth_hash);
  j["newAuthHash"] = str(r.new_auth_hash);
  j["newKdfSalt"] = str(r.new_kdf_salt);
  j["newWrapSalt"] = str(r.new_wrap_salt);
  j["newKeyCommit"] = str(r.new_key_commit);
  j["newCommitTag"] = str(r.new_commit_tag);
  return j;
}

// Holds the same five new values as change_auth_body, but without loginName and authHash.
Json complete_recovery_body(const CompleteRecoveryRequest& r) {
  Json j = object();
  j["newAuthHash"] = str(r.new_auth_hash);
  j["newKdfSalt"] = str(r.new_kdf_salt);
  j["newWrapSalt"] = str(r.new_wrap_salt);
  j["newKeyCommit"] = str(r.new_key_commit);
  j["newCommitTag"] = str(r.new_commit_tag);
  return j;
}

tuq::json::ReadResult<AuthResponse> read_auth_response(const Json& v) {
  TUQ_TRY(auto o, tuq::json::ObjectReader::of(v));
  AuthResponse r;
  TUQ_TRY(std::string token, o.string("token"));
  // Moved out of the plain string, so that the field which keeps the token for the caller is a
  // wiping one.
  r.token = WipingString(std::move(token));
  TUQ_TRY(r.account_id, o.i64("accountId"));
  TUQ_TRY(r.device_id, o.i64("deviceId"));
  TUQ_TRY(r.key_version, o.i64("keyVersion"));
  TUQ_TRY(r.wrap_salt, o.string("wrapSalt"));
  TUQ_TRY(r.key_commit, o.string("keyCommit"));
  TUQ_TRY(r.commit_tag, o.string("commitTag"));
  return r;
}

tuq::json::ReadResult<DeviceView> read_device_view(const Json& v) {
  TUQ_TRY(auto o, tuq::json::ObjectReader::of(v));
  DeviceView d;
  TUQ_TRY(d.device_id, o.i64("deviceId"));
  TUQ_TRY(d.device_name, o.string("deviceName"));
  TUQ_TRY(d.platform, o.string("platform"));
  TUQ_TRY(d.last_seen_at, o.i64("lastSeenAt"));
  TUQ_TRY(d.revoked, o.boolean("revoked"));
  TUQ_TRY(d.current, o.boolean("current"));
  return d;
}

// One unreadable item fails the whole list, so the caller never gets a silently shortened one. An
// empty array gives an empty vector.
tuq::json::ReadResult<std::vector<DeviceView>> read_device_views(const Json& v) {
  if (!v.is_array()) return fail(tuq::json::invalid_type(v, "a sequence"));
  std::vector<DeviceView> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    TUQ_TRY(DeviceView d, read_device_view(item));
    out.push_back(std::move(d));
  }
  return out;
}

tuq::json::ReadResult<std::string> read_recovery_salt(const Json& v) {
  TUQ_TRY(auto o, tuq::json::ObjectReader::of(v));
  return o.string("recSalt");
}

tuq::json::ReadResult<std::int64_t> read_key_version(const Json& v) {
  TUQ_TRY(auto o, tuq::json::ObjectReader::of(v));
  return o.i64("keyVersion");
}

tuq::json::ReadResult<RecoveryRedemption> read_redemption(const Json& v, std::string_view proof) {
  TUQ_TRY(auto o, tuq::json::ObjectReader::of(v));
  RecoveryRedemption r;
  TUQ_TRY(r.rec_salt, o.string("recSalt"));
  TUQ_TRY(r.rec_commit, o.string("recCommit"));
  TUQ_TRY(r.key_version, o.i64("keyVersion"));
  TUQ_TRY(std::string token, o.string("token"));
  r.token = WipingString(std::move(token));
  // The proof is not read from the answer: it is the caller's own, copied in so that the
  // redemption carries it together with the token and the recovery salt.
  r.proof = WipingString(std::string(proof));
  return r;
}

}  // namespace wire

json::ReadResult<ErrorBody> read_error_body(std::string_view text) {
  TUQ_TRY(auto v, json::parse(text));
  TUQ_TRY(auto o, json::ObjectReader::of(v));
  ErrorBody b;
  // Both keys may be left out, but a null is a value of the wrong type.
  for (std::string_view key : {"error", "message"}) {
    // A missing key makes find return a null pointer and passes, so {} ends as two empty strings,
    // while {"message": null} fails here.
    if (const auto* value = o.find(key); value != nullptr && value->is_null()) {
      return fail(json::invalid_type(*value, "a string"));
    }
  }
  TUQ_TRY(auto error, o.opt_string("error"));
  TUQ_TRY(auto message, o.opt_string("message"));
  // From here on a missing key and an empty string look the same to the caller.
  b.error = error.value_or("");
  b.message = message.value_or("");
  return b;
}

}  // namespace tuq::client
