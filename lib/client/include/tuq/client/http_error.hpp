#pragma once
// HttpError: the error of every server request. Its display text reaches the
// page unchanged (the page spots an enforced upgrade by the status 426 or the
// code "upgrade_required" in it), so nothing may reword it on the way.

#include <cstdint>
#include <string>
#include <string_view>

#include "tuq/base/result.hpp"

namespace tuq::client {

class HttpError {
 public:
  enum class Kind {
    Transport,  // "连不上服务器：{}"
    Status,     // "服务器返回 {}（{}）：{}" (status, error, message)
    Decode,     // "服务器的回答看不懂：{}"
  };

  // Nothing sent, or no answer: connection, TLS, time-out, bad URL, no token.
  static HttpError transport(std::string message) {
    return HttpError(Kind::Transport, std::move(message), {}, 0);
  }
  // A non-2xx answer, with the server's error code and message.
  static HttpError status(std::uint16_t status, std::string error, std::string message) {
    return HttpError(Kind::Status, std::move(message), std::move(error), status);
  }
  // A 2xx answer that does not read as expected.
  static HttpError decode(std::string message) {
    return HttpError(Kind::Decode, std::move(message), {}, 0);
  }

  Kind kind() const { return kind_; }
  bool is_transport() const { return kind_ == Kind::Transport; }
  bool is_status() const { return kind_ == Kind::Status; }
  bool is_decode() const { return kind_ == Kind::Decode; }

  // Transport/Decode: the client's or reader's text; Status: the server's message.
  const std::string& message() const { return message_; }
  // Status only: the server's error code ("unknown" when it sent none).
  const std::string& error() const { return error_; }
  // Status only: the HTTP status.
  std::uint16_t status_code() const { return status_; }

  std::string display() const;

  bool operator==(const HttpError&) const = default;

 private:
  HttpError(Kind kind, std::string message, std::string error, std::uint16_t status)
      : kind_(kind), message_(std::move(message)), error_(std::move(error)), status_(status) {}
  Kind kind_;
  std::string message_;
  std::string error_;
  std::uint16_t status_;
};

template <class T>
using HttpResult = Result<T, HttpError>;

// What a person reads for a transfer that failed with libcurl's code `curl_code`
// (time-out, refused or reset connection, empty or cut-off reply, name not
// resolved, certificate): what happened and what to do, the library's words
// in brackets after. A cause not listed keeps the library's words alone.
std::string transport_text(int curl_code, std::string_view library_text);

// The message of a server's refusal as a person reads it: for the error codes
// of the account, recovery and device endpoints, what happened and what to
// do, the server's message in brackets after. A message that is not plain
// ASCII (the server's own words for people, such as an upgrade's reason) and
// a code not listed stay the server's.
std::string status_message(std::string_view code, std::string_view message);

}  // namespace tuq::client
