#include "tuq/store/error.hpp"

namespace tuq::store {

std::string StoreError::display() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "本地库出错：" + message_;
    case Kind::Json:
      return "本地库里的 JSON 字段无法解析：" + message_;
    case Kind::Crypto:
      return "解密失败：" + message_;
    case Kind::SchemaTooNew:
      return "本地库的版本（" + std::to_string(found_) + "）比这个客户端认识的（" +
             std::to_string(known_) + "）更新，请升级客户端";
    case Kind::NotFound:
      return "本地库里没有这条记录：" + message_;
    case Kind::Invalid:
      return "数据不合法：" + message_;
    case Kind::Poisoned:
      return "本地库的内部锁坏了（有线程在持锁时 panic）";
  }
  return {};
}

}  // namespace tuq::store
