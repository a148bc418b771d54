/*
 * Reads typed fields out of a parsed JSON object and turns a missing key, a wrong type or a number
 * out of range into a ReadError with readable text. An ObjectReader comes from of(), which admits
 * only objects; its getters look the key up through find(), check the type, and then give a plain
 * value or a pointer into the object. The required getters report a missing key and a wrong type
 * differently, while the opt_ ones take a missing key and null alike as empty.
 */
#include "tuq/base/json.hpp"

#include <limits>
#include <optional>
#include <utility>

namespace tuq::json {

std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    // Both integer kinds share one name because the parser chooses between them only by the minus
    // sign, which is no difference in type to a reader of the message.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Names only the type of the value found, so a string of the wrong kind is not quoted in the
// error.
ReadError invalid_type(const Json& actual, std::string_view expected) {
  return ReadError{"invalid type: " + type_name(actual) + ", expected " + std::string(expected)};
}

namespace {
// Adds the key to an error made without knowing it: i64("n") on {"n": true} ends as "invalid type:
// boolean, expected i64 (field `n`)".
ReadError field_error(ReadError e, std::string_view key) {
  e.message += " (field `" + std::string(key) + "`)";
  return e;
}
ReadError missing(std::string_view key) {
  return ReadError{"missing field `" + std::string(key) + "`"};
}
}  // namespace

ReadResult<std::int64_t> as_i64(const Json& v, std::string_view what) {
  // Unsigned has to be tested first, since the library's is_number_integer() is true for unsigned
  // values too. Without this branch 9223372036854775808, one past the i64 maximum, would be
  // converted with no range check.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(ReadError{"invalid value: integer `" + std::to_string(u) + "`, expected " +
                            std::string(what)});
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // Floating point numbers end here even when whole: the parser keeps 1.0 as a double, so it is
  // refused.
  return fail(invalid_type(v, what));
}

ReadResult<ObjectReader> ObjectReader::of(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  return ObjectReader(v);
}

// The pointer leads into the object itself, so it holds only while that object lives and the
// element stays in it. A key whose value is null is found; nullptr means the key is absent.
const Json* ObjectReader::find(std::string_view key) const {
  auto it = obj_->find(key);
  return it == obj_->end() ? nullptr : &*it;
}

ReadResult<const Json*> ObjectReader::value(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  // A null is reported as a wrong type, not as a missing field, because the key is there.
  if (v->is_null()) return fail(field_error(invalid_type(*v, "a value"), key));
  return v;
}

ReadResult<std::string> ObjectReader::string(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_string()) return fail(field_error(invalid_type(*v, "a string"), key));
  return v->get<std::string>();
}

ReadResult<std::int64_t> ObjectReader::i64(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  auto r = as_i64(*v, "i64");
  if (!r) return fail(field_error(std::move(r).error(), key));
  return *r;
}

ReadResult<std::int64_t> ObjectReader::i64_in(std::string_view key, std::int64_t min,
                                              std::int64_t max) const {
  // An error from i64() returns from here with the key already in its text. Both bounds are
  // inclusive: with 1 and 5, 5 passes and 6 is refused with "expected 1..=5".
  TUQ_TRY(std::int64_t n, i64(key));
  if (n < min || n > max) {
    return fail(ReadError{"invalid value: integer `" + std::to_string(n) + "`, expected " +
                          std::to_string(min) + "..=" + std::to_string(max) + " (field `" +
                          std::string(key) + "`)"});
  }
  return n;
}

ReadResult<std::uint64_t> ObjectReader::u64(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Unsigned values have returned above, so this is a signed integer, reported as a bad value
  // rather than a bad type.
  if (v->is_number_integer()) {
    return fail(ReadError{"invalid value: integer `" + std::to_string(v->get<std::int64_t>()) +
                          "`, expected u64 (field `" + std::string(key) + "`)"});
  }
  return fail(field_error(invalid_type(*v, "u64"), key));
}

ReadResult<bool> ObjectReader::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_boolean()) return fail(field_error(invalid_type(*v, "a boolean"), key));
  return v->get<bool>();
}

ReadResult<const Json*> ObjectReader::array(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_array()) return fail(field_error(invalid_type(*v, "a sequence"), key));
  return v;
}

ReadResult<const Json*> ObjectReader::object(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_object()) return fail(field_error(invalid_type(*v, "a map"), key));
  return v;
}

ReadResult<std::optional<std::string>> ObjectReader::opt_string(std::string_view key) const {
  const Json* v = find(key);
  // Only absence and null count as empty; a value of another type is still an error.
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(field_error(invalid_type(*v, "a string"), key));
  return std::optional<std::string>{v->get<std::string>()};
}

ReadResult<std::optional<std::int64_t>> ObjectReader::opt_i64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  auto r = as_i64(*v, "i64");
  if (!r) return fail(field_error(std::move(r).error(), key));
  return std::optional<std::int64_t>{*r};
}

ReadResult<std::optional<bool>> ObjectReader::opt_boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(field_error(invalid_type(*v, "a boolean"), key));
  return std::optional<bool>{v->get<bool>()};
}

// Stops at the first key not in the list, whatever its value, even null. With `a` and `b` allowed,
// a key `c` gives "unknown field `c`, expected one of `a`, `b`". An empty object passes.
Result<void, ReadError> ObjectReader::refuse_unknown(
    std::initializer_list<std::string_view> allowed) const {
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    bool known = false;
    for (auto a : allowed) {
      if (it.key() == a) {
        known = true;
        break;
      }
    }
    if (!known) {
      std::string msg = "unknown field `" + it.key() + "`, expected one of ";
      bool first = true;
      for (auto a : allowed) {
        if (!first) msg += ", ";
        msg += "`" + std::string(a) + "`";
        first = false;
      }
      return fail(ReadError{msg});
    }
  }
  return Ok{};
}

}  // namespace tuq::json
