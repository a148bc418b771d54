#pragma once
// The oracle: every secret value a user step ever saved, on which entry and
// when, the user deletions, and the values a conflict's resolution had to
// keep. From it, what every device must hold at the end.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "holdings.hpp"

namespace tuq::sim {

class Oracle {
 public:
  // The simulation's own number of an entry, in the order of creation, so
  // that a schedule picks the same entries whatever uuids they got.
  int add_entry(const std::string& uuid);
  std::optional<int> id_of(const std::string& uuid) const;
  const std::string& uuid_of(int id) const { return uuids_.at(static_cast<std::size_t>(id)); }
  int entry_count() const { return static_cast<int>(uuids_.size()); }

  // A value a save stored. Only password-like ones must last: the save path
  // keeps the history of those alone.
  void saved(int id, const FieldValue& value, int step);
  // A value the other side of a settled conflict held and the kept side
  // lacked: it must be in the kept entry's history from now on.
  void kept_by_resolution(int id, const FieldValue& value, int step);
  // A user step deleted the entry: a deletion queued here, to be pushed.
  void deleted(int id, int step);
  // The user settled a conflict keeping the server's deletion: the entry is
  // deleted here, but nothing is pushed, so a copy another device chose to
  // keep, having seen that deletion, still wins over it.
  void accepted_deletion(int id, int step);
  bool ever_deleted(int id) const { return deleted_at_.count(id) != 0; }
  // The user settled a conflict of the entry keeping a live copy: the one
  // choice that may bring a deleted entry back.
  void kept_live(int id, int step);
  // A user step changed the entry (a save or a favourite mark).
  void edited(int id, int step);
  // The server did something that can hide a deletion from a device (a
  // restore, a replayed copy, a lie in an answer). Such a device's edit, made
  // on the copy it was shown, goes through without a conflict, as it should:
  // from then on an edit after the deletion brings the entry back too.
  void server_may_hide_deletions() { deletions_hidden_ = true; }
  // The user's last word on the entry is a deletion: it must stay deleted.
  bool stays_deleted(int id) const;

  // The values every device must hold for the entry at the end: those saved
  // or kept after its last user deletion.
  std::set<FieldValue> must_hold(int id) const;
  // Every value ever saved, for the report of a violation.
  std::size_t values_saved() const { return saved_count_; }

 private:
  struct Kept {
    FieldValue value;
    int step;
  };
  std::vector<std::string> uuids_;
  std::map<std::string, int> ids_;
  std::map<int, std::vector<Kept>> kept_;
  std::map<int, int> deleted_at_;         // the last user deletion's step
  std::map<int, int> chose_deletion_at_;  // the last deletion queued by the user
  std::map<int, int> kept_live_at_;       // the last resolution keeping a live copy
  std::map<int, int> edited_at_;          // the last save or favourite mark
  bool deletions_hidden_ = false;
  std::size_t saved_count_ = 0;
};

}  // namespace tuq::sim
