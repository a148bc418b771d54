#pragma once
// The fake server's lasting state (accounts with their records, devices,
// tokens, id counters), and the one JSON document earlier builds kept it in
// (read once to carry such a file over to the database of fake_server_db).

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_server/fake_server.hpp"

namespace tuq::test::fake {

struct Device {
  DeviceState state;
  std::int64_t account_id = 0;
  bool operator==(const Device&) const = default;
};

struct Token {
  std::int64_t account_id = 0;
  std::int64_t device_id = 0;
  bool recovery = false;  // from a redeemed recovery code; used up by complete-recovery
  bool revoked = false;
  // The account's key version when the token was issued; 0 when not known
  // (a token read back from the data file).
  std::int64_t key_version = 0;
  bool operator==(const Token&) const = default;
};

// An account's records by uuid, indexed by server sequence as well, so that
// a pull page or a push batch costs its own size rather than the account's.
// It also notes which records changed since the data file last took them, so
// that a push writes its own records, not the account's.
class RecordTable {
 public:
  // What changed since the last `take_changes`: whether the table was emptied
  // first, then the uuids stored since (never more than the table holds).
  struct Changes {
    bool cleared = false;
    std::set<std::string> put;
  };

  const RecordState* find(const std::string& uuid) const {
    auto it = by_uuid_.find(uuid);
    return it == by_uuid_.end() ? nullptr : &it->second;
  }
  // Stores the record in place of the one with its uuid.
  void put(RecordState record) {
    auto it = by_uuid_.find(record.record_uuid);
    if (it != by_uuid_.end()) {
      unindex(it->second);
      live_ -= it->second.deleted ? 0 : 1;
      it->second = std::move(record);
    } else {
      const std::string uuid = record.record_uuid;
      it = by_uuid_.emplace(uuid, std::move(record)).first;
    }
    by_seq_.emplace(it->second.server_seq, it->first);
    live_ += it->second.deleted ? 0 : 1;
    changes_.put.insert(it->first);
  }
  void clear() {
    by_uuid_.clear();
    by_seq_.clear();
    live_ = 0;
    changes_ = Changes{};
    changes_.cleared = true;
  }
  Changes take_changes() { return std::exchange(changes_, Changes{}); }
  std::size_t size() const { return by_uuid_.size(); }
  std::int64_t live() const { return live_; }
  // Calls `f` with each record whose sequence is above `since`, in sequence
  // order, while it answers true.
  template <class F>
  void each_after(std::int64_t since, F f) const {
    for (auto it = by_seq_.upper_bound(since); it != by_seq_.end(); ++it) {
      if (!f(by_uuid_.at(it->second))) return;
    }
  }
  // How many records have a sequence above `since`.
  std::size_t count_after(std::int64_t since) const {
    return static_cast<std::size_t>(std::distance(by_seq_.upper_bound(since), by_seq_.end()));
  }
  std::vector<RecordState> in_order() const {
    std::vector<RecordState> out;
    out.reserve(by_uuid_.size());
    each_after(std::numeric_limits<std::int64_t>::min(), [&](const RecordState& r) {
      out.push_back(r);
      return true;
    });
    return out;
  }
  const std::map<std::string, RecordState>& by_uuid() const { return by_uuid_; }

 private:
  void unindex(const RecordState& r) {
    auto [first, last] = by_seq_.equal_range(r.server_seq);
    for (auto it = first; it != last; ++it) {
      if (it->second == r.record_uuid) {
        by_seq_.erase(it);
        return;
      }
    }
  }
  std::map<std::string, RecordState> by_uuid_;
  std::multimap<std::int64_t, std::string> by_seq_;  // sequence -> uuid
  std::int64_t live_ = 0;
  Changes changes_;
};

struct Account {
  AccountState state;
  RecordTable records;
};

struct ServerData {
  std::map<std::string, Account> accounts;  // by login name
  std::map<std::int64_t, Device> devices;
  std::map<std::string, Token> tokens;
  std::int64_t next_account_id = 1;
  std::int64_t next_device_id = 1;
};

// The document of earlier builds. Strict: any missing, repeated or mistyped
// member fails with `error`.
std::string encode_data(const ServerData& data);
bool decode_data(std::string_view text, ServerData& out, std::string& error);

}  // namespace tuq::test::fake
