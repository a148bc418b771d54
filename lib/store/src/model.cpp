/*
 * Converts sync states to text and back; both directions must use the same spellings, or a state
 * would change on a round trip.
 */
#include "tuq/store/model.hpp"

namespace tuq::store {

std::string_view sync_state_text(SyncState state) {
  switch (state) {
    case SyncState::Synced:
      return "synced";
    case SyncState::Dirty:
      return "dirty";
    case SyncState::Conflict:
      return "conflict";
  }
  return "dirty";
}

SyncState parse_sync_state(std::string_view text) {
  if (text == "synced") return SyncState::Synced;
  if (text == "conflict") return SyncState::Conflict;
  // Unknown or empty text also reads as dirty.
  return SyncState::Dirty;
}

}  // namespace tuq::store
