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
}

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
