/*
 * Lays an editor's changes over a newer copy by comparing three versions: a part that differs
 * between the opened and the edited copy is taken from the edited one, and the rest stays as the
 * newer copy has it. Fields are settled key by key. A secret that the merge overwrites is copied
 * out before the write and filed in the password history after it, unless the write has already
 * put it there.
 */
#include "save_merge.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tuq/base/wipe.hpp"

namespace tuq::commands::detail {
namespace {

using entry::EntryKind;
using entry::EntryPayload;
using entry::FieldValue;
using entry::PasswordHistoryEntry;

// A missing key and an Empty value both give null, so dropping a field and clearing it to Empty
// compare as equal. The pointer leads into the payload's own map and is good only until that field
// is written.
const FieldValue* value_of(const EntryPayload& p, const std::string& key) {
  const auto it = p.fields.find(key);
  if (it == p.fields.end() || it->second.variant() == FieldValue::Empty) return nullptr;
  return &it->second;
}

bool same(const FieldValue* a, const FieldValue* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

bool secret_under(EntryKind kind, std::string_view key) {
  const entry::FieldDef* def = kind.field_def(key);
  return def != nullptr && def->ty == entry::FieldType::Secret;
}

bool in_history(const EntryPayload& p, std::string_view key, std::string_view value) {
  return std::any_of(
      p.password_history.begin(), p.password_history.end(),
      [&](const PasswordHistoryEntry& e) { return e.field_key == key && e.value == value; });
}

// Newest first, as the history is kept; the old buffer is wiped, not just
// freed.
void push_front(std::vector<PasswordHistoryEntry>& history, PasswordHistoryEntry entry) {
  std::vector<PasswordHistoryEntry> grown;
  grown.reserve(history.size() + 1);
  grown.push_back(std::move(entry));
  // Copied, not moved: moving a short string can leave its characters behind, while here the
  // source stays whole until it is overwritten.
  for (PasswordHistoryEntry& e : history) {
    grown.push_back(e);
    wipe(e.value);
  }
  history.swap(grown);
}

}  // namespace

EntryPayload merge_onto_newer(const EntryPayload& opened, const EntryPayload& edited,
                              EntryPayload newer, std::int64_t now_ms) {
  EntryPayload merged = std::move(newer);
  if (edited.title != opened.title) merged.title = edited.title;
  if (edited.category != opened.category) merged.category = edited.category;
  if (edited.tags != opened.tags) merged.tags = edited.tags;
  if (edited.notes != opened.notes) merged.notes = edited.notes;
  // Noted before the kind may change, since a field can be secret under the newer kind and plain
  // under the edited one.
  const EntryKind newer_kind = merged.kind;
  if (edited.kind != opened.kind) merged.kind = edited.kind;

  std::set<std::string> keys;
  for (const auto& [key, value] : opened.fields)
    keys.insert(key);
  for (const auto& [key, value] : edited.fields)
    keys.insert(key);
  for (const std::string& key : keys) {
    const FieldValue* was = value_of(opened, key);
    const FieldValue* now = value_of(edited, key);
    if (same(was, now)) continue;  // not touched: the newer value stands
    const FieldValue* theirs = value_of(merged, key);
    // Changed on the other side too, to something else than the person's.
    std::optional<WipingString> dropped;
    // With "p0" opened, "a-1" saved elsewhere and "b-1" typed here, "a-1" is set aside. Had the
    // newer copy still held "p0", or "b-1" already, nothing would be lost and nothing is kept.
    if (theirs != nullptr && !same(theirs, was) && !same(theirs, now) && !theirs->is_empty() &&
        (secret_under(newer_kind, key) || secret_under(merged.kind, key))) {
      dropped.emplace(theirs->as_text());
    }
    const WipingString value(now != nullptr ? now->as_text() : std::string());
    merged.set_field_with_history(merged.kind, key, value.str(), now_ms);
    // Password-like keys went to the history above; other secrets go now.
    if (dropped && !in_history(merged, key, dropped->str())) {
      push_front(merged.password_history, PasswordHistoryEntry{key, dropped->str(), now_ms});
    }
  }
  merged.updated_at = now_ms;
  return merged;
}

}  // namespace tuq::commands::detail
