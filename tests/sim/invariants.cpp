#include "invariants.hpp"

#include <map>

namespace tuq::sim {

std::vector<std::string> check_end(World& world) {
  std::vector<std::string> broken;
  std::map<std::string, test::RecordState> on_server;
  for (const auto& r : world.server().records(kLoginName))
    on_server[r.record_uuid] = r;
  const std::int64_t server_seq = world.server_seq();
  const Oracle& oracle = world.oracle();

  for (int i = 0; i < world.device_count(); ++i) {
    const std::string who = "d" + std::to_string(i) + ": ";
    const auto held = read_holdings(world.device(i));
    if (!held) {
      broken.push_back(who + "cannot be read (locked)");
      continue;
    }
    if (held->queued != 0) broken.push_back(who + std::to_string(held->queued) + " changes queued");
    if (held->conflicts != 0)
      broken.push_back(who + std::to_string(held->conflicts) + " open conflicts");
    if (held->cursor > server_seq) {
      broken.push_back(who + "cursor " + std::to_string(held->cursor) +
                       " beyond the server's sequence " + std::to_string(server_seq));
    }
    const std::string integrity = integrity_of(world.device(i));
    if (integrity != "ok") broken.push_back(who + "integrity check: " + integrity);

    // The same entries as the server: version, sealed copy and deletion.
    for (const auto& [uuid, r] : on_server) {
      const std::string what = who + "#" + std::to_string(oracle.id_of(uuid).value_or(-1)) + " ";
      auto synced = held->synced.find(uuid);
      if (synced == held->synced.end()) {
        broken.push_back(what + "is on the server but not synced here");
        continue;
      }
      // The very sealed copy at a higher version than the server's: a
      // server that lost versions replayed it lower, and a device keeps its
      // number for an exact re-pull on purpose (such a re-pull writes
      // nothing). Its next change of the entry puts the server right; the
      // copies themselves agree, which is what counts here.
      const bool same_copy_numbered_lower =
          synced->second.first > r.version && synced->second.second == r.payload;
      if (synced->second.first != r.version && !same_copy_numbered_lower) {
        broken.push_back(what + "at version " + std::to_string(synced->second.first) +
                         ", the server's at " + std::to_string(r.version));
      } else if (synced->second.second != r.payload) {
        broken.push_back(what + "holds another sealed copy than the server at the same version");
      }
      if (held->synced_deleted.at(uuid) != r.deleted) broken.push_back(what + "deletion differs");
    }
    for (const auto& [uuid, e] : held->entries) {
      // A restore no sequence shows can take away an entry deleted since the
      // backup, and with every device holding its deletion nothing tells
      // them: it stays deleted everywhere, which is what counts.
      if (!on_server.count(uuid) && e.deleted && world.unseen_restores > 0) continue;
      if (!on_server.count(uuid)) {
        broken.push_back(who + "#" + std::to_string(oracle.id_of(uuid).value_or(-1)) +
                         " never reached the server");
      }
    }

    // Every value that must last, unless a user deleted the entry.
    for (int id = 0; id < oracle.entry_count(); ++id) {
      const std::string what = who + "#" + std::to_string(id) + " ";
      auto e = held->entries.find(oracle.uuid_of(id));
      if (e == held->entries.end()) {
        // An entry the user deleted that a restore no sequence shows took
        // off the server before this device ever got it: nothing is left to
        // get, and it is deleted wherever it still is.
        const bool gone = world.unseen_restores > 0 && oracle.ever_deleted(id) &&
                          !on_server.count(oracle.uuid_of(id));
        if (!gone) broken.push_back(what + "is missing");
        continue;
      }
      if (e->second.deleted) {
        if (!oracle.ever_deleted(id)) broken.push_back(what + "is deleted, by no user");
        continue;
      }
      // No choice of the user brought it back since the user deleted it.
      if (oracle.stays_deleted(id))
        broken.push_back(what + "is live again after the user deleted it");
      if (!e->second.opens) {
        broken.push_back(what + "does not open");
        continue;
      }
      const auto values = e->second.values();
      for (const auto& [key, v] : oracle.must_hold(id)) {
        if (!values.count(v)) broken.push_back(what + "lost " + key + " " + v);
      }
    }
  }
  return broken;
}

}  // namespace tuq::sim
