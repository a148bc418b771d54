#pragma once
// UpdateError: the one error of the updater. Its display text is the clear
// Chinese reason the update commands pass on inside their own messages.

#include <string>

#include "tuq/base/result.hpp"

namespace tuq::desktop::update {

class UpdateError {
 public:
  explicit UpdateError(std::string message) : message_(std::move(message)) {}

  const std::string& display() const { return message_; }

  bool operator==(const UpdateError&) const = default;

 private:
  std::string message_;
};

template <class T>
using UpdateResult = Result<T, UpdateError>;

}  // namespace tuq::desktop::update
