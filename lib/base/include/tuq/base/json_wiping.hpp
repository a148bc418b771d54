#pragma once
// JSON that holds secrets: entry payloads, the remembered login, request
// bodies with auth hashes and answers with tokens. Wiping walks a value with
// a stack of its own, so no nesting depth that a server or a peer sends can
// exhaust the thread's. Writing collects the text in a buffer that wipes each
// buffer it outgrows, and describes a failure without quoting the value.

#include <string>

#include "tuq/base/json.hpp"
#include "tuq/base/result.hpp"
#include "tuq/base/wipe.hpp"

namespace tuq::json {

// Overwrites every string value in `v`, at any depth (keys stay).
void wipe_strings(Json& v);
void wipe_strings(OrderedJson& v);

// The compact JSON text of `v` (invalid UTF-8 refused). The error text names
// what went wrong, never a byte of the value or where it sits in it.
Result<WipingString, std::string> write_wiping(const Json& v);
Result<WipingString, std::string> write_wiping(const OrderedJson& v);
// The same, with bytes that are not UTF-8 written as U+FFFD instead of
// refused: for answers whose texts came from outside.
Result<WipingString, std::string> write_wiping_replacing(const Json& v);
Result<WipingString, std::string> write_wiping_replacing(const OrderedJson& v);

}  // namespace tuq::json
