/*
 * Builds the Chinese text for a sync error, picking the wording and the detail appended by kind.
 */
#include "tuq/store/sync_error.hpp"

namespace tuq::store::sync {

std::string SyncError::display() const {
  switch (kind_) {
    case Kind::Unauthorized:
      return "登录状态已失效";
    case Kind::Conflict:
      return "有 " + std::to_string(conflict_.conflicts.size()) + " 条冲突待处理";
    case Kind::Retryable:
      return "网络问题，稍后重试：" + message_;
    case Kind::Fatal:
      return "同步失败：" + message_;
    case Kind::Store:
      // With no store error attached, the text ends after the prefix.
      return "本地库出错：" + (store_ ? store_->display() : std::string());
  }
  return {};
}

}  // namespace tuq::store::sync
