/*
 * Turns a command's JSON arguments into typed values that its handler reads by key. bind_args
 * walks the command's ArgSpec rows in order, looks each key up, lets read_value check and convert
 * it, and stores the outcome in a BoundArgs; the first rejection ends the walk with its text. The
 * accessors later search that store and expect the alternative which the row's ArgType produced,
 * so row type and accessor have to agree. Keys in the object that no row names are ignored.
 */
#include "tuq/commands/bind.hpp"

#include <limits>
#include <stdexcept>

#include "json_wipe.hpp"
#include "tuq/base/json.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;

std::string rejection(const CommandSpec& spec, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(spec.name) +
         "`: " + std::string(reason);
}

std::string missing(const CommandSpec& spec, std::string_view key) {
  // The key is named twice in the full text: for `url` it reads "invalid args `url` for command
  // `set_server_url`: command set_server_url missing required key url".
  return rejection(
      spec, key, "command " + std::string(spec.name) + " missing required key " + std::string(key));
}

std::string wrong_type(const CommandSpec& spec, std::string_view key, const json& v,
                       std::string_view expected) {
  return rejection(spec, key, tuq::json::invalid_type(v, expected).message);
}

std::string out_of_range(const CommandSpec& spec, std::string_view key, const json& v,
                         std::string_view expected) {
  return rejection(spec, key,
                   "invalid value: integer `" + v.dump() + "`, expected " + std::string(expected));
}

// An integer that is not negative, however the reader stored it.
std::optional<std::uint64_t> non_negative(const json& v) {
  // The unsigned test has to come first, since is_number_integer is true for unsigned values too:
  // 9223372036854775808 read as int64_t would turn negative and be refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  // Negative integers, floats such as 3.0 and values that are no numbers all end here; the callers
  // tell them apart for the message.
  return std::nullopt;
}

// One key's value, or the rejection text.
Result<BoundArgs::Value, std::string> read_value(const CommandSpec& spec, const ArgSpec& arg,
                                                 const json* v) {
  const std::string_view key = arg.key;
  const bool absent = v == nullptr;
  // Absent and null are kept apart. The Opt types take both as no value, while a required type
  // reports a missing key and lets null fail its type check, except Any, which accepts null as a
  // value.
  const bool absent_or_null = absent || v->is_null();
  switch (arg.type) {
    case ArgType::Text:
      if (absent) return fail(missing(spec, key));
      if (!v->is_string()) return fail(wrong_type(spec, key, *v, "a string"));
      return BoundArgs::Value(v->get<std::string>());
    case ArgType::OptText:
      // An empty Value() is what the opt_ accessors later find as std::monostate and report as no
      // value.
      if (absent_or_null) return BoundArgs::Value();
      if (!v->is_string()) return fail(wrong_type(spec, key, *v, "a string"));
      return BoundArgs::Value(v->get<std::string>());
    case ArgType::Bool:
      if (absent) return fail(missing(spec, key));
      if (!v->is_boolean()) return fail(wrong_type(spec, key, *v, "a boolean"));
      return BoundArgs::Value(v->get<bool>());
    case ArgType::OptBool:
      if (absent_or_null) return BoundArgs::Value();
      if (!v->is_boolean()) return fail(wrong_type(spec, key, *v, "a boolean"));
      return BoundArgs::Value(v->get<bool>());
    case ArgType::U64:
      if (absent) return fail(missing(spec, key));
      if (auto n = non_negative(*v)) return BoundArgs::Value(*n);
      // An integer that gets this far is negative, so -1 is reported as out of range, while 1.5 or
      // "1" is reported as a wrong type.
      if (v->is_number_integer()) return fail(out_of_range(spec, key, *v, "u64"));
      return fail(wrong_type(spec, key, *v, "u64"));
    case ArgType::I64: {
      if (absent) return fail(missing(spec, key));
      auto n = tuq::json::as_i64(*v, "i64");
      // The reason comes from as_i64; only the key and the command name are put around it.
      if (!n) return fail(rejection(spec, key, n.error().message));
      return BoundArgs::Value(*n);
    }
    case ArgType::OptI64: {
      if (absent_or_null) return BoundArgs::Value();
      auto n = tuq::json::as_i64(*v, "i64");
      if (!n) return fail(rejection(spec, key, n.error().message));
      return BoundArgs::Value(*n);
    }
    case ArgType::OptU16:
      if (absent_or_null) return BoundArgs::Value();
      // The bound is tested on the 64-bit value before the cast, which would otherwise cut 65536
      // down to 0.
      if (auto n = non_negative(*v); n && *n <= 65535) {
        return BoundArgs::Value(static_cast<std::uint16_t>(*n));
      }
      if (v->is_number_integer()) return fail(out_of_range(spec, key, *v, "u16"));
      return fail(wrong_type(spec, key, *v, "u16"));
    case ArgType::OptTextList: {
      if (absent_or_null) return BoundArgs::Value();
      if (!v->is_array()) return fail(wrong_type(spec, key, *v, "a sequence"));
      std::vector<std::string> list;
      list.reserve(v->size());
      for (const json& item : *v) {
        // One wrong element refuses the whole list. A null element is refused as well, although
        // null in place of the list is accepted.
        if (!item.is_string()) return fail(wrong_type(spec, key, item, "a string"));
        list.push_back(item.get<std::string>());
      }
      return BoundArgs::Value(std::move(list));
    }
    case ArgType::OptTextMap: {
      if (absent_or_null) return BoundArgs::Value();
      if (!v->is_object()) return fail(wrong_type(spec, key, *v, "a map"));
      TextMap map;
      map.reserve(v->size());
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it->is_string()) return fail(wrong_type(spec, key, *it, "a string"));
        map.emplace_back(it.key(), WipingString(it->get<std::string>()));
      }
      return BoundArgs::Value(std::move(map));
    }
    case ArgType::Any:
      if (absent) return fail(missing(spec, key));
      // Copies the whole tree, because dispatch wipes the strings of the original arguments before
      // the handler runs.
      return BoundArgs::Value(*v);
  }
  return fail(rejection(spec, key, "unknown argument type"));
}

// Reached for a key the row does not list and for one bound as another type: u64() on a value
// bound as uint16_t ends here, since get_if matches the exact alternative. dispatch catches the
// exception and answers with its general internal error.
[[noreturn]] void handler_fault(std::string_view key) {
  throw std::logic_error("command handler read unbound key " + std::string(key));
}

template <class T>
const T& as(const BoundArgs::Value& v, std::string_view key) {
  const T* p = std::get_if<T>(&v);
  if (!p) handler_fault(key);
  return *p;
}

}  // namespace

BoundArgs::~BoundArgs() {
  // The bound copies may be passwords, so their characters are overwritten before the memory is
  // given back. The text map has no branch here, its values being held as WipingString.
  for (auto& [key, value] : values_) {
    if (auto* s = std::get_if<std::string>(&value)) wipe(*s);
    if (auto* list = std::get_if<std::vector<std::string>>(&value)) {
      for (std::string& s : *list)
        wipe(s);
    }
    if (auto* j = std::get_if<json>(&value)) detail::wipe_strings(*j);
  }
}

void BoundArgs::add(std::string_view key, Value value) {
  values_.emplace_back(key, std::move(value));
}

const BoundArgs::Value& BoundArgs::find(std::string_view key) const {
  // The first match wins, so a row should list a key once. An optional key that was not sent is
  // found too, because bind_args adds a value for each ArgSpec.
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  handler_fault(key);
}

const std::string& BoundArgs::text(std::string_view key) const {
  return as<std::string>(find(key), key);
}

std::optional<std::string_view> BoundArgs::opt_text(std::string_view key) const {
  const Value& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  // The view points into the string stored here, so it must not outlive this BoundArgs.
  return std::string_view(as<std::string>(v, key));
}

bool BoundArgs::boolean(std::string_view key) const {
  return as<bool>(find(key), key);
}

std::optional<bool> BoundArgs::opt_boolean(std::string_view key) const {
  const Value& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return as<bool>(v, key);
}

std::uint64_t BoundArgs::u64(std::string_view key) const {
  return as<std::uint64_t>(find(key), key);
}

std::int64_t BoundArgs::i64(std::string_view key) const {
  return as<std::int64_t>(find(key), key);
}

std::optional<std::int64_t> BoundArgs::opt_i64(std::string_view key) const {
  const Value& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return as<std::int64_t>(v, key);
}

std::optional<std::uint16_t> BoundArgs::opt_u16(std::string_view key) const {
  const Value& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return as<std::uint16_t>(v, key);
}

const std::vector<std::string>* BoundArgs::opt_text_list(std::string_view key) const {
  const Value& v = find(key);
  // Null means the key was absent or null; an empty list that was sent comes back as a pointer to
  // an empty vector.
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  return &as<std::vector<std::string>>(v, key);
}

const TextMap* BoundArgs::opt_text_map(std::string_view key) const {
  const Value& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  return &as<TextMap>(v, key);
}

const json& BoundArgs::any(std::string_view key) const {
  return as<json>(find(key), key);
}

Result<BoundArgs, std::string> bind_args(const CommandSpec& spec, const json& args) {
  // Anything but an object counts as an object without keys. A command with no required keys still
  // binds then, and another is refused for its first required key in row order.
  const json* object = args.is_object() ? &args : nullptr;
  BoundArgs bound;
  for (const ArgSpec& arg : spec.args) {
    const json* v = nullptr;
    if (object) {
      auto it = object->find(arg.key);
      if (it != object->end()) v = &*it;
    }
    // On a rejection this returns at once, and the destructor of `bound` wipes what was bound
    // before it.
    TUQ_TRY(BoundArgs::Value value, read_value(spec, arg, v));
    bound.add(arg.key, std::move(value));
  }
  return bound;
}

}  // namespace tuq::commands
