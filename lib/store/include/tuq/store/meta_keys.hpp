#pragma once
// The keys of the meta table, in one table: each key's stored name and
// whether an account reset (Store::reset_account_sync) clears it. The store
// and the account flows name meta keys only through these rows.

#include <array>
#include <string_view>

namespace tuq::store {

struct MetaKey {
  std::string_view name;          // the key text as stored
  bool cleared_by_account_reset;  // deleted by Store::reset_account_sync

  // The stored name, so that a row can be passed wherever a key text goes.
  constexpr operator std::string_view() const { return name; }  // NOLINT: implicit by design
};

namespace meta_key {

inline constexpr MetaKey kSchemaVersion{"schema_version", false};
inline constexpr MetaKey kServerUrl{"server_url", false};
inline constexpr MetaKey kLoginName{"login_name", false};
inline constexpr MetaKey kAccountId{"account_id", true};
inline constexpr MetaKey kDeviceId{"device_id", true};
inline constexpr MetaKey kDeviceUuid{"device_uuid", false};
inline constexpr MetaKey kWrapSalt{"wrap_salt", true};
inline constexpr MetaKey kKeyCommit{"key_commit", true};
inline constexpr MetaKey kCommitTag{"commit_tag", true};
inline constexpr MetaKey kKeyVersion{"key_version", false};
inline constexpr MetaKey kMasterVerifier{"master_verifier", true};
inline constexpr MetaKey kSyncCursor{"sync_cursor", true};
inline constexpr MetaKey kLastSyncAt{"last_sync_at", true};
// How many more live records the server counts than this device took from it,
// measured after a whole pull: a server that counts its own way costs one
// pull from the beginning, not one per round.
inline constexpr MetaKey kLiveOffset{"sync_live_offset", true};
// The highest sequence a push answer of the server named after applying this
// device's changes. An honest server never answers a state below it; the
// cursor alone stays behind this device's own pushes.
inline constexpr MetaKey kPushedSeq{"sync_pushed_seq", true};
inline constexpr MetaKey kPollIntervalSecs{"poll_interval_secs", false};
// What an account operation (registration, password change, completed
// recovery, new recovery code) is about to make the server do, written
// before the server is told: the next unlock or login finishes or undoes it.
inline constexpr MetaKey kAccountJournal{"account_journal", true};
// A new recovery code, sealed under the vault key, kept until the person
// has acknowledged seeing it.
inline constexpr MetaKey kRecoveryCodeWaiting{"recovery_code_waiting", true};
// The sentence saying how an unfinished account operation was settled.
inline constexpr MetaKey kAccountNotice{"account_notice", true};

// Every key the program reads or writes.
inline constexpr std::array<MetaKey, 19> kAll = {
    kSchemaVersion,    kServerUrl,      kLoginName,           kAccountId,     kDeviceId,
    kDeviceUuid,       kWrapSalt,       kKeyCommit,           kCommitTag,     kKeyVersion,
    kMasterVerifier,   kSyncCursor,     kLastSyncAt,          kLiveOffset,    kPushedSeq,
    kPollIntervalSecs, kAccountJournal, kRecoveryCodeWaiting, kAccountNotice,
};

}  // namespace meta_key
}  // namespace tuq::store
