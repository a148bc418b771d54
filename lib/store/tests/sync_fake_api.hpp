#pragma once
// An in-memory server for sync tests and benchmarks: records with versions
// and one global change sequence, pages by sequence, pushes refused whole
// with 409 conflicts when any base version is stale, a scripted queue of
// answers, a hook just before a push is answered, a request log, and a
// state file so that a killed process leaves the server's state behind.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tuq/store/sync_api.hpp"
#include "tuq/store/sync_base64.hpp"

namespace tuq::store::sync::testing {

class FakeSyncApi : public SyncApi {
 public:
  // Scripted answers, used (and removed) before the real behaviour.
  std::deque<Result<StateResponse, SyncError>> scripted_state;
  std::deque<Result<PullResponse, SyncError>> scripted_pull;
  std::deque<Result<PushResponse, SyncError>> scripted_push;
  // Runs after a push was decided (and applied), just before it is answered.
  std::function<void(const std::vector<RecordChange>&)> before_push_answer;
  // When set, the whole server state is written there (through a temporary
  // file and a rename) after every accepted push.
  std::string persist_path;
  // "state", "pull <since> <limit>", "push <count>".
  std::vector<std::string> log;
  std::vector<std::vector<RecordChange>> pushes;  // every push's changes
  std::int64_t clock = 1'700'000'000'000;
  // The next this many accepted pushes are applied but answered with a
  // transport failure, as when the connection drops after the server
  // committed.
  int lose_answers = 0;
  // Added to the live count the state answers, as a server that counts its
  // records its own way.
  std::int64_t counted_apart = 0;

  Result<StateResponse, SyncError> state() override {
    log.push_back("state");
    if (!scripted_state.empty()) return take(scripted_state);
    std::int64_t live = 0;
    for (const auto& [uuid, r] : records_)
      live += r.deleted ? 0 : 1;
    return StateResponse{seq_, clock, live + counted_apart};
  }

  Result<PullResponse, SyncError> pull(std::int64_t since, std::uint32_t limit) override {
    log.push_back("pull " + std::to_string(since) + " " + std::to_string(limit));
    if (!scripted_pull.empty()) return take(scripted_pull);
    PullResponse page;
    page.server_seq = seq_;
    for (auto it = by_seq_.upper_bound(since); it != by_seq_.end(); ++it) {
      if (page.records.size() == limit) {
        page.has_more = true;
        break;
      }
      page.records.push_back(records_.at(it->second));
    }
    page.next_since = page.records.empty() ? std::max(since, seq_) : page.records.back().server_seq;
    return page;
  }

  Result<PushResponse, SyncError> push(std::vector<RecordChange> changes) override {
    log.push_back("push " + std::to_string(changes.size()));
    pushes.push_back(changes);
    Result<PushResponse, SyncError> answer =
        scripted_push.empty() ? decide(changes) : take(scripted_push);
    if (before_push_answer) before_push_answer(changes);
    if (answer.ok() && lose_answers > 0) {
      --lose_answers;
      return fail(SyncError::retryable("连接在回应前断了"));
    }
    return answer;
  }

  // Another device's change, written straight into the server.
  void put(const std::string& uuid, const std::string& kind,
           const std::vector<std::uint8_t>& payload, bool deleted = false) {
    const auto it = records_.find(uuid);
    write(uuid, kind, encode_base64(payload), it == records_.end() ? 1 : it->second.version + 1,
          deleted);
  }

  const std::map<std::string, ServerRecord>& records() const { return records_; }
  std::int64_t seq() const { return seq_; }

  void save(const std::string& path) const {
    const std::string tmp = path + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << seq_ << ' ' << records_.size() << '\n';
      for (const auto& [uuid, r] : records_) {
        out << r.record_uuid << ' ' << r.kind << ' ' << (r.payload.empty() ? "-" : r.payload) << ' '
            << r.version << ' ' << r.updated_at << ' ' << r.deleted << ' ' << r.server_seq << '\n';
      }
    }
    std::rename(tmp.c_str(), path.c_str());
  }

  // False when the file is missing or unreadable.
  bool load(const std::string& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    if (!(in >> seq_ >> n)) return false;
    records_.clear();
    by_seq_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      ServerRecord r;
      if (!(in >> r.record_uuid >> r.kind >> r.payload >> r.version >> r.updated_at >> r.deleted >>
            r.server_seq)) {
        return false;
      }
      if (r.payload == "-") r.payload.clear();
      by_seq_[r.server_seq] = r.record_uuid;
      records_[r.record_uuid] = r;
    }
    return true;
  }

 private:
  template <class T>
  static T take(std::deque<T>& q) {
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }

  Result<PushResponse, SyncError> decide(const std::vector<RecordChange>& changes) {
    ConflictError refused;
    for (const RecordChange& c : changes) {
      const auto it = records_.find(c.record_uuid);
      const std::int64_t current = it == records_.end() ? 0 : it->second.version;
      if (c.base_version != current) {
        Conflict conflict{c.record_uuid, std::nullopt};
        if (it != records_.end()) conflict.server = it->second;
        refused.conflicts.push_back(std::move(conflict));
      }
    }
    if (!refused.conflicts.empty()) {
      refused.server_seq = seq_;
      return fail(SyncError::conflict(std::move(refused)));
    }
    PushResponse resp;
    for (const RecordChange& c : changes) {
      write(c.record_uuid, c.kind, c.payload, c.base_version + 1, c.deleted, c.updated_at);
      resp.applied.push_back(AppliedRecord{c.record_uuid, c.base_version + 1});
    }
    resp.server_seq = seq_;
    if (!persist_path.empty()) save(persist_path);
    return resp;
  }

  void write(const std::string& uuid, const std::string& kind, const std::string& payload,
             std::int64_t version, bool deleted, std::optional<std::int64_t> updated_at = {}) {
    auto& r = records_[uuid];
    if (r.server_seq != 0) by_seq_.erase(r.server_seq);
    r = ServerRecord{uuid, kind, payload, version, updated_at.value_or(++clock), deleted, ++seq_};
    by_seq_[r.server_seq] = uuid;
  }

  std::map<std::string, ServerRecord> records_;
  std::map<std::int64_t, std::string> by_seq_;  // server_seq -> uuid
  std::int64_t seq_ = 0;
};

}  // namespace tuq::store::sync::testing
