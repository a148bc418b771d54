#pragma once
// StoreError: the error of every store operation, with its display text.

#include <cstdint>
#include <string>
#include <string_view>

#include "tuq/crypto/error.hpp"

namespace tuq::store {

class StoreError {
 public:
  enum class Kind {
    Sqlite,  // "本地库出错：{}"
    Json,    // "本地库里的 JSON 字段无法解析：{}"
    Crypto,  // "解密失败：{}"
    SchemaTooNew,  // "本地库的版本（{}）比这个客户端认识的（{}）更新，请升级客户端"
    NotFound,  // "本地库里没有这条记录：{}"
    Invalid,   // "数据不合法：{}"
    Poisoned,  // "本地库的内部锁坏了（有线程在持锁时 panic）"
  };

  static StoreError sqlite(std::string library_text) {
    return {Kind::Sqlite, std::move(library_text)};
  }
  // A failure with SQLite's (extended) result code: for the causes a person
  // meets (disk full, read-only, busy, damaged file, no access, no memory),
  // what happened and what to do, the library's words in brackets after.
  static StoreError sqlite(int code, std::string_view library_text) {
    return {Kind::Sqlite, explain_sqlite(code, library_text)};
  }
  static std::string explain_sqlite(int code, std::string_view library_text);
  static StoreError json(std::string reader_text) { return {Kind::Json, std::move(reader_text)}; }
  static StoreError crypto(const crypto::CryptoError& e) { return {Kind::Crypto, e.display()}; }
  static StoreError schema_too_new(std::int64_t found, std::int64_t known) {
    StoreError e{Kind::SchemaTooNew, {}};
    e.found_ = found;
    e.known_ = known;
    return e;
  }
  static StoreError not_found(std::string uuid) { return {Kind::NotFound, std::move(uuid)}; }
  static StoreError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static StoreError poisoned() { return {Kind::Poisoned, {}}; }

  Kind kind() const { return kind_; }
  // The carried text: the library's or reader's text, the crypto display
  // text, the uuid or the message.
  const std::string& message() const { return message_; }
  std::int64_t found_version() const { return found_; }
  std::int64_t known_version() const { return known_; }
  std::string display() const;

  bool operator==(const StoreError&) const = default;

 private:
  StoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
  std::int64_t found_ = 0;
  std::int64_t known_ = 0;
};

}  // namespace tuq::store
