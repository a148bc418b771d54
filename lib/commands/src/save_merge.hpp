#pragma once
// A save from an editor opened on an older copy of an entry: what the person
// changed there, laid over the newer copy that reached this device since, so
// that the save never undoes the other device's edit.

#include <cstdint>

#include "tuq/entry/payload.hpp"

namespace tuq::commands::detail {

// `opened` is the copy the editor showed, `edited` that copy with the
// person's edit applied and normalised, `newer` the stored copy now. Answers
// `newer` with each part the person changed (title, category, tags, notes,
// kind, each field) taken from `edited`, stamped `now_ms`. A field changed on
// both sides keeps the person's value; the newer value goes to the history
// when the field is secret under either copy's kind (password-like ones as
// every save keeps them, the other secrets under their own field key), so
// that no secret saved on another device is lost.
entry::EntryPayload merge_onto_newer(const entry::EntryPayload& opened,
                                     const entry::EntryPayload& edited, entry::EntryPayload newer,
                                     std::int64_t now_ms);

}  // namespace tuq::commands::detail
