#pragma once
// A command function's result as the JSON the page's promise resolves with:
// records by their own writer, lists as arrays, an absent record and
// "nothing" as null, texts as strings, numbers and booleans as themselves.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tuq/base/wipe.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/commands/dto.hpp"

namespace tuq::commands::detail {

template <class T>
concept WritesJson = requires(const T& v) {
  { v.to_json() } -> std::convertible_to<OrderedJson>;
};

template <WritesJson T>
OrderedJson to_answer(const T& v) {
  return v.to_json();
}
inline OrderedJson to_answer(const WipingString& s) {
  return OrderedJson(s.str());
}
inline OrderedJson to_answer(std::string_view s) {
  return OrderedJson(s);
}
inline OrderedJson to_answer(std::int64_t n) {
  return OrderedJson(n);
}
inline OrderedJson to_answer(bool b) {
  return OrderedJson(b);
}
inline OrderedJson to_answer(const OrderedJson& j) {
  return j;
}

template <WritesJson T>
OrderedJson to_answer(const std::vector<T>& items) {
  return list_json(items);
}

template <class T>
OrderedJson to_answer(const std::optional<T>& v) {
  return v ? to_answer(*v) : OrderedJson(nullptr);
}

template <class T>
client::CommandResult<OrderedJson> answered(const client::CommandResult<T>& result) {
  if (!result.ok()) return fail(result.error());
  if constexpr (std::is_void_v<T>) {
    return OrderedJson(nullptr);
  } else {
    return to_answer(result.value());
  }
}

}  // namespace tuq::commands::detail
