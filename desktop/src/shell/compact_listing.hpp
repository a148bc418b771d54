#pragma once
// A listing as the page is sent it whole, in fewer bytes. At tens of
// thousands of entries the listing is tens of megabytes, and every byte of it
// is copied into the web view's string, carried to the page's process and
// parsed there while the person waits for the list after an unlock; most of
// those bytes are the same twelve keys and the same few kinds on every row.
//
// The compact form of a listing whose every row has the command's shape
// (EntrySummary's keys in its order) is one JSON array: first the words, the
// texts of the rows' kind, kind_label and sync_state, each once; then one
// array a row,
//   [UUID, KIND, KIND_LABEL, TITLE, SUBTITLE, WEBSITE, FAVORITE, STATUS,
//    SYNC_STATE, DELETED, CREATED_AT, UPDATED_AT]
// with KIND, KIND_LABEL and SYNC_STATE the words' places, FAVORITE and
// DELETED 1 or 0, and every other value its JSON text as the row wrote it,
// byte for byte. So the listing's text comes back exactly from it (the
// tests do that), and the host script builds the same rows from it.

#include <optional>
#include <string>
#include <string_view>

namespace tuq::desktop {

// The compact form of `listing`, a JSON array of listing rows; none when any
// row has another shape (the listing then goes as it is).
std::optional<std::string> compact_listing(std::string_view listing);

}  // namespace tuq::desktop
