#include "tuq/client/http_error.hpp"

namespace tuq::client {

std::string HttpError::display() const {
  switch (kind_) {
    case Kind::Transport:
      return "连不上服务器：" + message_;
    case Kind::Status:
      return "服务器返回 " + std::to_string(status_) + "（" + error_ + "）：" + message_;
    case Kind::Decode:
      return "服务器的回答看不懂：" + message_;
  }
  return {};
}

}  // namespace tuq::client
