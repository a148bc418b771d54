#pragma once
// The one strict JSON reader. nlohmann keeps the last of two repeated keys
// without a word; `parse` refuses them instead, at any depth. ObjectReader
// gives typed access to an object's members with the reader's messages:
// "missing field `{}`", "duplicate field `{}`", "invalid type: …".

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tuq/base/result.hpp"

namespace tuq::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct ReadError {
  std::string message;
};

template <class T>
using ReadResult = Result<T, ReadError>;

// Parses one JSON text; refuses syntax errors, trailing data and repeated
// keys in any object ("duplicate field `{}`"). A syntax error names the byte
// where the text went wrong (invalid_json_text, counted from 1),
// never the text. The value's strings are the only copies of the text's
// that the reader leaves behind: a caller whose text held secrets wipes
// them (json::wipe_strings).
ReadResult<Json> parse(std::string_view text);

// "不是合法的 JSON（第 {} 个字节处出错）"
std::string invalid_json_text(std::size_t byte);

// The reader's name for a value's type: "null", "boolean", "integer",
// "floating point", "string", "sequence", "map".
std::string type_name(const Json& v);

// "invalid type: {actual}, expected {expected}"
ReadError invalid_type(const Json& actual, std::string_view expected);

class ObjectReader {
 public:
  // Fails unless `v` is an object.
  static ReadResult<ObjectReader> of(const Json& v);

  const Json& object() const { return *obj_; }

  // The member, or nullptr when absent (a null member is returned as such).
  const Json* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  // Required members: absent → "missing field `k`"; null or another type →
  // "invalid type: …, expected … (field `k`)".
  ReadResult<std::string> string(std::string_view key) const;
  ReadResult<std::int64_t> i64(std::string_view key) const;
  ReadResult<std::int64_t> i64_in(std::string_view key, std::int64_t min, std::int64_t max) const;
  ReadResult<std::uint64_t> u64(std::string_view key) const;
  ReadResult<bool> boolean(std::string_view key) const;
  ReadResult<const Json*> array(std::string_view key) const;
  ReadResult<const Json*> object(std::string_view key) const;
  // Present with any value but null.
  ReadResult<const Json*> value(std::string_view key) const;

  // Optional members: absent or null → nullopt; another type fails.
  ReadResult<std::optional<std::string>> opt_string(std::string_view key) const;
  ReadResult<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  ReadResult<std::optional<bool>> opt_boolean(std::string_view key) const;

  // Fails with "unknown field `k`, expected one of …" for a member outside
  // `allowed`.
  Result<void, ReadError> refuse_unknown(std::initializer_list<std::string_view> allowed) const;

 private:
  explicit ObjectReader(const Json& obj) : obj_(&obj) {}
  const Json* obj_;
};

// Reads an integer value (not a float) as i64; error names `what`.
ReadResult<std::int64_t> as_i64(const Json& v, std::string_view what);

}  // namespace tuq::json
