#pragma once
// SyncError: the error of the sync engine and of the server calls it makes,
// with its display text. ConflictError is the payload of a 409 push answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tuq/store/error.hpp"
#include "tuq/store/sync_dto.hpp"

namespace tuq::store::sync {

// The refused changes of a 409 push answer and the server's sequence number.
struct ConflictError {
  std::vector<Conflict> conflicts;
  std::int64_t server_seq = 0;

  bool operator==(const ConflictError&) const = default;
};

class SyncError {
 public:
  enum class Kind {
    Unauthorized,  // "登录状态已失效"
    Conflict,      // "有 {} 条冲突待处理"
    Retryable,     // "网络问题，稍后重试：{}"
    Fatal,         // "同步失败：{}"
    Store,         // "本地库出错：{}"
  };

  static SyncError unauthorized() { return SyncError(Kind::Unauthorized); }
  static SyncError conflict(ConflictError c) {
    SyncError e(Kind::Conflict);
    e.conflict_ = std::move(c);
    return e;
  }
  static SyncError retryable(std::string message) {
    SyncError e(Kind::Retryable);
    e.message_ = std::move(message);
    return e;
  }
  static SyncError fatal(std::string message) {
    SyncError e(Kind::Fatal);
    e.message_ = std::move(message);
    return e;
  }
  static SyncError store(StoreError s) {
    SyncError e(Kind::Store);
    e.store_.emplace(std::move(s));
    return e;
  }
  // So that TUQ_TRY can pass a store failure up from a sync function.
  SyncError(StoreError s) : SyncError(store(std::move(s))) {}  // NOLINT: implicit by design

  Kind kind() const { return kind_; }
  // The message of Retryable and Fatal (empty for the others).
  const std::string& message() const { return message_; }
  // The conflicts of Conflict (empty for the others).
  const ConflictError& conflict_error() const { return conflict_; }
  // The store's error of Store; only valid when kind() is Store.
  const StoreError& store_error() const { return *store_; }
  std::string display() const;

  bool operator==(const SyncError&) const = default;

 private:
  explicit SyncError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string message_;
  ConflictError conflict_;
  std::optional<StoreError> store_;
};

}  // namespace tuq::store::sync
