/*
 * Keeps a record of user steps by entry number, with the step number as its clock. Values pile up
 * in kept_, while deletions, edits and resolutions keep only their latest step; must_hold and
 * stays_deleted compare those steps.
 */
#include "oracle.hpp"

namespace tuq::sim {

int Oracle::add_entry(const std::string& uuid) {
  const int id = static_cast<int>(uuids_.size());
  uuids_.push_back(uuid);
  ids_[uuid] = id;
  return id;
}

std::optional<int> Oracle::id_of(const std::string& uuid) const {
  auto it = ids_.find(uuid);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void Oracle::saved(int id, const FieldValue& value, int step) {
  ++saved_count_;
  if (password_like(value.first)) kept_[id].push_back({value, step});
}

void Oracle::kept_by_resolution(int id, const FieldValue& value, int step) {
  kept_[id].push_back({value, step});
}

void Oracle::deleted(int id, int step) {
  deleted_at_[id] = step;
  chose_deletion_at_[id] = step;
}

void Oracle::accepted_deletion(int id, int step) {
  deleted_at_[id] = step;
}

void Oracle::kept_live(int id, int step) {
  kept_live_at_[id] = step;
}

void Oracle::edited(int id, int step) {
  edited_at_[id] = step;
}

// Deleted at step 5 and kept live at step 9 gives false. An edit at step 9 does so only once
// deletions may be hidden.
bool Oracle::stays_deleted(int id) const {
  auto del = chose_deletion_at_.find(id);
  if (del == chose_deletion_at_.end()) return false;
  auto after = [&](const std::map<int, int>& steps) {
    auto it = steps.find(id);
    return it != steps.end() && it->second > del->second;
  };
  return !after(kept_live_at_) && !(deletions_hidden_ && after(edited_at_));
}

// With saves at steps 2 and 7 and a deletion at step 5, only the value from step 7 remains.
std::set<FieldValue> Oracle::must_hold(int id) const {
  std::set<FieldValue> out;
  auto kept = kept_.find(id);
  if (kept == kept_.end()) return out;
  auto del = deleted_at_.find(id);
  for (const Kept& k : kept->second) {
    // A deletion after the save wipes the entry everywhere, as it should.
    if (del == deleted_at_.end() || k.step > del->second) out.insert(k.value);
  }
  return out;
}

}  // namespace tuq::sim
