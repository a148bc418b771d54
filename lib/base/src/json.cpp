#include "tuq/base/json.hpp"

#include "tuq/base/wipe.hpp"

#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tuq::json {

namespace {

// Builds the document as nlohmann's own DOM reader does, and refuses a
// repeated key by the result of inserting it into the object under
// construction: no set of keys beside the document. Parsing goes on after
// the first repeated key, so that a syntax error later in the text is still
// the error reported. Strings are copied out of the lexer's buffer and wiped
// where they stood: moved out, the buffer would regrow for every later
// string, each outgrown copy going back to the heap with a prefix of that
// string in it (a password, a token); kept, it grows only for a string
// longer than any before, and what it holds when the reader is done is
// wiped.
class StrictDomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;
  std::optional<std::string> duplicate;
  std::optional<ReadError> error;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return put(v); }
  bool string(string_t& v) { return put(take(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    auto [slot, inserted] = members.try_emplace(take(k));
    if (inserted) {
      slot_ = &slot->second;
    } else {
      if (!duplicate) duplicate = slot->first;
      slot_ = &spares_.emplace_back();
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    // nlohmann's own text quotes the bytes it last read, which may be part
    // of a token or a password; keep only where the text went wrong.
    if (const auto* at = dynamic_cast<const Json::parse_error*>(&ex)) {
      error = ReadError{"invalid JSON at byte " + std::to_string(at->byte)};
    } else {
      error = ReadError{"invalid JSON (" + std::to_string(ex.id) + ")"};
    }
    return false;
  }

 private:
  static std::string take(string_t& token) {
    std::string out(token);
    wipe_bytes(token.data(), token.size());
    return out;
  }

  // Places a value where the document expects the next one; answers where.
  template <class V>
  Json* place(V&& v) {
    if (open_.empty()) {
      root = Json(std::forward<V>(v));
      return &root;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.get_ref<Json::array_t&>().emplace_back(std::forward<V>(v));
      return &container.get_ref<Json::array_t&>().back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json empty) {
    open_.push_back(place(std::move(empty)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Json*> open_;  // the arrays and objects being filled, innermost last
  Json* slot_ = nullptr;     // the member named by the last key
  std::deque<Json> spares_;  // where values of repeated keys go (stable addresses)
};

}  // namespace

ReadResult<Json> parse(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input and would
  // accept what comes before it; no JSON text holds one.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(ReadError{"invalid JSON at byte " + std::to_string(nul + 1)});
  }
  StrictDomBuilder builder;
  try {
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (!parsed) return fail(builder.error.value_or(ReadError{"invalid JSON"}));
  } catch (const Json::exception& e) {
    return fail(ReadError{"invalid JSON (" + std::to_string(e.id) + ")"});
  }
  if (builder.duplicate) return fail(ReadError{"duplicate field `" + *builder.duplicate + "`"});
  return std::move(builder.root);
}

std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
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

ReadError invalid_type(const Json& actual, std::string_view expected) {
  return ReadError{"invalid type: " + type_name(actual) + ", expected " + std::string(expected)};
}

namespace {
ReadError field_error(ReadError e, std::string_view key) {
  e.message += " (field `" + std::string(key) + "`)";
  return e;
}
ReadError missing(std::string_view key) {
  return ReadError{"missing field `" + std::string(key) + "`"};
}
}  // namespace

ReadResult<std::int64_t> as_i64(const Json& v, std::string_view what) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(ReadError{"invalid value: integer `" + std::to_string(u) + "`, expected " +
                            std::string(what)});
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return fail(invalid_type(v, what));
}

ReadResult<ObjectReader> ObjectReader::of(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  return ObjectReader(v);
}

const Json* ObjectReader::find(std::string_view key) const {
  auto it = obj_->find(key);
  return it == obj_->end() ? nullptr : &*it;
}

ReadResult<const Json*> ObjectReader::value(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail(missing(key));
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
