#include "world.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <limits>

#include "report_text.hpp"

namespace tuq::sim {
namespace {

using nlohmann::json;

struct KindFields {
  const char* kind;
  const char* other_secret;  // the kind's second secret field
};
// Three kinds that share the "password" field; the second secret is not
// password-like for a login.
constexpr KindFields kKinds[] = {
    {"login", "totp_secret"},
    {"payment", "payment_password"},
    {"game", "transaction_password"},
};

const KindFields& kind_of(int arg) {
  return kKinds[static_cast<std::size_t>(arg) % std::size(kKinds)];
}

const KindFields& fields_of(const std::string& kind) {
  for (const auto& k : kKinds) {
    if (kind == k.kind) return k;
  }
  return kKinds[0];
}

std::filesystem::path fresh_dir(int device) {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("tuq-sim-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-d" +
          std::to_string(device));
}

std::string short_answer(const Answer& a) {
  if (!a.ok) return "error: " + a.error();
  return clipped(a.value.dump(), 200);
}

// The round's answer when the server no longer knows the device's token.
bool unauthorized(const Answer& a) {
  return a.ok && a.value.contains("error") && a.value["error"].is_string() &&
         a.value["error"].get<std::string>().starts_with("登录状态已失效");
}

std::string describe(const HeldEntry& e) {
  std::string out = e.kind + (e.deleted ? ", deleted" : ", live") + (e.opens ? "" : ", unopened");
  for (const auto& [k, v] : e.current)
    out += ", " + k + "=" + v;
  for (const auto& [k, v] : e.history)
    out += ", history " + k + "=" + v;
  return out;
}

}  // namespace

World::World(std::uint64_t seed, int devices)
    : password_(kPassword), passwords_{kPassword}, rng_(seed ^ 0x5EEDull) {
  if (!server_.running()) return;
  for (int i = 0; i < devices; ++i)
    devices_.push_back(std::make_unique<Device>(server_.base_url(), fresh_dir(i)));
  const Answer code = device(0).call("generate_recovery_code");
  if (!code.ok) return;
  const Answer reg = device(0).call(
      "register",
      {{"loginName", kLoginName}, {"password", kPassword}, {"recoveryCode", code.value}});
  if (!reg.ok) return;
  for (int i = 1; i < devices; ++i) {
    if (!device(i).call("login", {{"loginName", kLoginName}, {"password", kPassword}}).ok) return;
  }
  for (auto& d : devices_)
    d->unlocked = true;
  held_.resize(static_cast<std::size_t>(devices));
  read_at_.resize(static_cast<std::size_t>(devices));
  for (int i = 0; i < devices; ++i)
    read_held(i);
  ready_ = true;
}

World::~World() = default;

std::int64_t World::server_seq() const {
  const auto account = server_.account(kLoginName);
  return account ? account->server_seq : 0;
}

std::string World::next_value(const char* what) {
  return std::string(what) + "-" + std::to_string(++counter_);
}

void World::run_step(int index, const Step& step) {
  if (is_server_step(step.op)) {
    server_step(step);
  } else {
    device_step(index, step, device(step.device));
  }
  remember_server_copies();
  check_step(index, step);
}

void World::device_step(int index, const Step& step, Device& d) {
  const std::string who = "d" + std::to_string(step.device) + " ";
  // The live entries this device holds, in the oracle's order.
  std::vector<int> live;
  const auto& held = held_[static_cast<std::size_t>(step.device)];
  if (held) {
    for (int id = 0; id < oracle_.entry_count(); ++id) {
      auto it = held->entries.find(oracle_.uuid_of(id));
      if (it != held->entries.end() && !it->second.deleted) live.push_back(id);
    }
  }
  auto picked = [&]() -> std::optional<int> {
    if (live.empty()) return std::nullopt;
    return live[static_cast<std::size_t>(step.pick) % live.size()];
  };
  auto current_kind = [&](int id) { return held->entries.at(oracle_.uuid_of(id)).kind; };
  auto save = [&](int id, const std::string& kind, const std::string& title, json fields) {
    json args = {
        {"uuid", oracle_.uuid_of(id)}, {"kind", kind}, {"title", title}, {"fields", fields}};
    const Answer a = d.call("save_entry", args);
    note(who + "save #" + std::to_string(id) + " " + fields.dump() + " -> " + short_answer(a));
    if (a.ok) {
      oracle_.edited(id, index);
      for (const auto& [k, v] : fields.items())
        oracle_.saved(id, {k, v.get<std::string>()}, index);
    }
  };

  switch (step.op) {
    case Op::Create: {
      const KindFields& k = kind_of(step.arg);
      const std::string password = next_value("pw");
      const std::string secret = next_value("sx");
      const std::string title = "Entry " + std::to_string(oracle_.entry_count());
      const json fields = {{"password", password}, {k.other_secret, secret}};
      const Answer a =
          d.call("save_entry", {{"kind", k.kind}, {"title", title}, {"fields", fields}});
      note(who + "create " + k.kind + " -> " + short_answer(a));
      if (a.ok) {
        const int id = oracle_.add_entry(a.value["uuid"].get<std::string>());
        oracle_.saved(id, {"password", password}, index);
        oracle_.saved(id, {k.other_secret, secret}, index);
      }
      break;
    }
    case Op::EditTitle:
      if (auto id = picked()) save(*id, current_kind(*id), next_value("Title"), json::object());
      break;
    case Op::EditPassword:
      if (auto id = picked())
        save(*id, current_kind(*id), "Entry " + std::to_string(*id),
             {{"password", next_value("pw")}});
      break;
    case Op::EditSecret:
      if (auto id = picked()) {
        const std::string kind = current_kind(*id);
        save(*id, kind, "Entry " + std::to_string(*id),
             {{fields_of(kind).other_secret, next_value("sx")}});
      }
      break;
    case Op::Favorite:
      if (auto id = picked()) {
        const Answer a = d.call("set_entry_favorite",
                                {{"uuid", oracle_.uuid_of(*id)}, {"favorite", step.arg % 2 == 0}});
        note(who + "favorite #" + std::to_string(*id) + " -> " + short_answer(a));
        if (a.ok) oracle_.edited(*id, index);
      }
      break;
    case Op::ChangeKind:
      if (auto id = picked()) {
        save(*id, kind_of(step.arg).kind, "Entry " + std::to_string(*id), json::object());
      }
      break;
    case Op::Delete:
      if (auto id = picked()) {
        const Answer a = d.call("delete_entry", {{"uuid", oracle_.uuid_of(*id)}});
        note(who + "delete #" + std::to_string(*id) + " -> " + short_answer(a));
        if (a.ok) oracle_.deleted(*id, index);
      }
      break;
    case Op::Offline:
      d.state().set_online_allowed(false);
      d.online = false;
      note(who + "offline");
      break;
    case Op::Online:
      d.state().set_online_allowed(true);
      d.online = true;
      note(who + "online");
      break;
    case Op::Round: {
      const Answer a = round(step.device);
      note(who + "round -> " + short_answer(a));
      if (a.ok && a.value["error"] == "" && a.value["cursor"].get<std::int64_t>() > server_seq()) {
        violations.push_back("step " + std::to_string(index) + ": d" + std::to_string(step.device) +
                             "'s round said it synced with cursor " + a.value["cursor"].dump() +
                             " ahead of the server's sequence " + std::to_string(server_seq()));
      }
      break;
    }
    case Op::Resolve: {
      if (!held || held->conflict_uuids.empty()) break;
      const std::string uuid =
          held->conflict_uuids[static_cast<std::size_t>(step.pick) % held->conflict_uuids.size()];
      const bool use_local = step.arg % 2 == 1;
      const auto sides = read_conflict(d, uuid);
      const Answer a = d.call("resolve_conflict", {{"uuid", uuid}, {"use_local", use_local}});
      const auto id = oracle_.id_of(uuid);
      note(who + "resolve #" + (id ? std::to_string(*id) : uuid) +
           (use_local ? " keeping this device's" : " keeping the server's") + " -> " +
           short_answer(a));
      if (!a.ok || !sides || !id) break;
      const bool kept_deleted = use_local ? sides->local_deleted : sides->server_deleted;
      if (kept_deleted) {
        // Keeping a deletion is the user's choice to delete.
        if (use_local) {
          oracle_.deleted(*id, index);
        } else {
          oracle_.accepted_deletion(*id, index);
        }
        break;
      }
      // Keeping a live side is the user's choice that the entry lives.
      oracle_.kept_live(*id, index);
      const auto& kept = use_local ? sides->local : sides->server;
      const auto& dropped = use_local ? sides->server : sides->local;
      for (const FieldValue& v : dropped) {
        if (!kept.count(v)) oracle_.kept_by_resolution(*id, v, index);
      }
      break;
    }
    case Op::Lock: {
      const Answer a = d.call("lock");
      if (a.ok) d.unlocked = false;
      note(who + "lock -> " + short_answer(a));
      break;
    }
    case Op::Unlock: {
      const Answer a = login(d);
      if (a.ok) d.unlocked = true;
      note(who + "unlock -> " + short_answer(a));
      break;
    }
    case Op::ChangePassword: {
      const std::string now = "master " + next_value("pw");
      const bool lose = step.arg % 2 == 1;
      if (lose) server_.script_answer_lost({.endpoint = "POST /v1/change-auth"});
      const Answer a =
          d.call("change_password", {{"old_password", password_}, {"new_password", now}});
      note(who + "changes the master password" + (lose ? " (the answer is lost)" : "") + " -> " +
           short_answer(a));
      passwords_.push_back(now);
      if (a.ok) password_ = now;
      break;
    }
    case Op::Kill: {
      const bool was_unlocked = d.unlocked;
      const int request = step.pick % 8;
      const bool after_answer = step.arg % 2 == 1;
      const Device::Cut cut =
          d.unlocked ? d.killed_round(request, after_answer) : Device::Cut::NoRound;
      d.restart();
      switch (cut) {
        case Device::Cut::Died:
          note(who + "killed at request " + std::to_string(request) + " of a round" +
               (after_answer ? ", its answer unread" : ", before sending it"));
          break;
        case Device::Cut::RanToItsEnd:
          note(who + "killed after a round that ran to its end (fewer than " +
               std::to_string(request + 1) + " requests)");
          break;
        case Device::Cut::NoRound:
          note(who + "killed between rounds");
          break;
      }
      if (was_unlocked) sign_in(step.device, "after the restart");
      break;
    }
    default:
      break;
  }
}

Answer World::login(Device& d) {
  Answer a = d.call("login", {{"loginName", kLoginName}, {"password", password_}});
  if (a.ok) return a;
  // After a change whose answer was lost the person is not sure which
  // password holds: they try the others they set too.
  for (const std::string& other : passwords_) {
    if (other == password_) continue;
    Answer again = d.call("login", {{"loginName", kLoginName}, {"password", other}});
    if (!again.ok) continue;
    note("the person signs in with another password they set");
    password_ = other;
    return again;
  }
  return a;
}

void World::sign_in(int i, const std::string& why) {
  Device& d = device(i);
  const Answer a = login(d);
  d.unlocked = a.ok;
  note("d" + std::to_string(i) + " signs in again " + why + " -> " + short_answer(a));
}

Answer World::round(int i) {
  Answer a = device(i).call("sync_now");
  if (!unauthorized(a)) return a;
  note("d" + std::to_string(i) + " round -> " + short_answer(a));
  sign_in(i, "(the server no longer knows its token)");
  return device(i).call("sync_now");
}

void World::server_step(const Step& step) {
  // A lost answer hides nothing: the server holds what it said it holds.
  if (step.op != Op::PushAnswerLost) oracle_.server_may_hide_deletions();
  const auto records = server_.records(kLoginName);
  // Entries of which the server served an older copy than its current one.
  std::vector<const test::RecordState*> with_history;
  for (const auto& r : records) {
    if (copies_[r.record_uuid].size() >= 2) with_history.push_back(&r);
  }
  auto older_copy = [&](const test::RecordState& current) {
    const auto& all = copies_[current.record_uuid];
    std::vector<const test::RecordState*> older;
    for (const auto& c : all) {
      if (c.payload != current.payload || c.deleted != current.deleted) older.push_back(&c);
    }
    if (older.empty()) return std::optional<test::RecordState>();
    return std::optional<test::RecordState>(
        *older[static_cast<std::size_t>(step.pick) % older.size()]);
  };
  switch (step.op) {
    case Op::Restore:
      restore_seen_by_all(step, false);
      break;
    case Op::RestoreTokens:
      restore_seen_by_all(step, true);
      break;
    case Op::RestoreUnseen:
      restore_unseen(step);
      break;
    case Op::PushAnswerLost:
      server_.script_answer_lost({});
      note("server will lose the answer of the next push it applies");
      break;
    case Op::Replay: {
      if (with_history.empty()) break;
      const auto& current =
          *with_history[static_cast<std::size_t>(step.pick) % with_history.size()];
      auto old = older_copy(current);
      if (!old) break;
      std::int64_t version = current.version;  // the same
      if (step.arg % 3 == 1)
        version = std::max<std::int64_t>(1, std::min(old->version, current.version - 1));
      if (step.arg % 3 == 2) version = current.version + 1;
      server_.replay_record(kLoginName, *old, version);
      note("server replays an old copy of #" +
           std::to_string(oracle_.id_of(current.record_uuid).value_or(-1)) + " (version " +
           std::to_string(old->version) + ") at version " + std::to_string(version));
      break;
    }
    case Op::ForgeDelete: {
      std::vector<const test::RecordState*> live;
      for (const auto& r : records) {
        if (!r.deleted) live.push_back(&r);
      }
      if (live.empty()) break;
      const auto& r = *live[static_cast<std::size_t>(step.pick) % live.size()];
      server_.forge_deletion(kLoginName, r.record_uuid);
      note("server forges a deletion of #" +
           std::to_string(oracle_.id_of(r.record_uuid).value_or(-1)));
      break;
    }
    case Op::Push409Older: {
      if (with_history.empty()) break;
      const auto& current =
          *with_history[static_cast<std::size_t>(step.pick) % with_history.size()];
      auto old = older_copy(current);
      if (!old) break;
      server_.script_push_conflict({.record_uuid = current.record_uuid, .server = *old});
      note("server will answer the next push of #" +
           std::to_string(oracle_.id_of(current.record_uuid).value_or(-1)) +
           " with 409 and its copy of version " + std::to_string(old->version));
      break;
    }
    case Op::CursorAhead: {
      const std::int64_t ahead = server_seq() + 1000 + step.pick;
      server_.script_pull_cursor({.next_since = ahead});
      note("server will answer the next pull with nextSince " + std::to_string(ahead));
      break;
    }
    default:
      break;
  }
}

void World::restore_seen_by_all(const Step& step, bool with_tokens) {
  // A device learns of a restore only from a sequence below its cursor
  // or below where its own pushes took the server. A restore to a sequence at or past that,
  // or one the server climbs back past before the device next syncs,
  // looks exactly like a server that moved on honestly: no engine can
  // notice it. The first devices to notice push back what the backup
  // lacks, and that climbs. So restores are tried only where every
  // device can see them: all of them online and signed in, and every
  // device runs a round at once, lowest mark first, each before the
  // server can climb back to its mark even if every device before it
  // pushed all it queues and all it holds newer than the backup.
  struct Seer {
    int device;
    std::int64_t mark;
    Holdings held;
  };
  std::vector<Seer> seers;
  for (int i = 0; i < device_count(); ++i) {
    const Answer status = device(i).call("status");
    auto held = device(i).unlocked ? read_holdings(device(i)) : std::nullopt;
    if (!device(i).online || !held || !status.ok || status.value["server_authenticated"] != true) {
      seers.clear();
      break;
    }
    const std::int64_t mark = std::max(held->cursor, held->pushed);
    seers.push_back({i, mark, std::move(*held)});
  }
  if (seers.empty()) return;
  std::stable_sort(seers.begin(), seers.end(),
                   [](const Seer& a, const Seer& b) { return a.mark < b.mark; });
  // At most what one device's round can push over the backup: its queue
  // and every copy it holds that the backup lacks or holds otherwise.
  auto pushes = [](const Holdings& held, const test::RecordsSnapshot& b) {
    std::int64_t n = held.queued;
    for (const auto& row : held.synced) {
      const std::string& uuid = row.first;
      const auto& [version, payload] = row.second;
      const auto in_backup =
          std::find_if(b.records.begin(), b.records.end(),
                       [&](const test::RecordState& r) { return r.record_uuid == uuid; });
      if (in_backup == b.records.end() || in_backup->version != version ||
          in_backup->payload != payload || in_backup->deleted != held.synced_deleted.at(uuid))
        ++n;
    }
    return n;
  };
  auto seen_by_all = [&](const test::RecordsSnapshot& b) {
    std::int64_t climbed = b.server_seq;
    for (const Seer& s : seers) {
      if (climbed >= s.mark) return false;
      climbed += pushes(s.held, b);
    }
    return true;
  };
  std::vector<const Backup*> visible;
  for (const auto& b : backups_) {
    if (seen_by_all(b.records)) visible.push_back(&b);
  }
  if (visible.empty()) return;
  const auto& backup = *visible[static_cast<std::size_t>(step.pick) % visible.size()];
  server_.restore_records(kLoginName, backup.records);
  if (with_tokens) server_.keep_only_tokens(kLoginName, backup.tokens);
  ++restores;
  note("server restores a backup at sequence " + std::to_string(backup.records.server_seq) +
       (with_tokens ? " with the tokens in force then" : ""));
  for (const Seer& s : seers) {
    const Answer a = round(s.device);
    note("d" + std::to_string(s.device) + " round -> " + short_answer(a));
  }
}

void World::restore_unseen(const Step& step) {
  // The records come back from the backup but the server's counter does
  // not: they are numbered again after the highest number it ever issued,
  // so that every device's sequence looks as if the server moved on. What
  // shows the restore is what the pulls serve: copies a device has itself
  // replaced, and live counts that no longer match.
  if (backups_.empty()) return;
  const Backup& backup = backups_[static_cast<std::size_t>(step.pick) % backups_.size()];
  const std::int64_t issued = server_seq();
  server_.restore_records(kLoginName, backup.records);
  server_.set_back_sequence(kLoginName,
                            issued + static_cast<std::int64_t>(backup.records.records.size()));
  ++restores;
  ++unseen_restores;
  note("server restores a backup at sequence " + std::to_string(backup.records.server_seq) +
       " and numbers its records again from " + std::to_string(issued + 1));
}

void World::remember_server_copies() {
  for (const auto& r : server_.records(kLoginName)) {
    auto& all = copies_[r.record_uuid];
    const bool known = std::any_of(all.begin(), all.end(), [&](const test::RecordState& c) {
      return c.version == r.version && c.payload == r.payload && c.deleted == r.deleted;
    });
    if (!known) all.push_back(r);
  }
  const test::RecordsSnapshot now = server_.snapshot_records(kLoginName);
  if (backups_.empty() || backups_.back().records.server_seq != now.server_seq) {
    backups_.push_back({now, server_.tokens(kLoginName)});
    if (backups_.size() > 40) backups_.erase(backups_.begin());
  }
}

void World::read_held(int i) {
  held_[static_cast<std::size_t>(i)] = read_holdings(device(i));
  read_at_[static_cast<std::size_t>(i)] = device(i).changes();
}

void World::check_step(int index, const Step& step) {
  for (int i = 0; i < device_count(); ++i) {
    // Nothing ran on a device since it was last read: it holds what it held
    // then, and comparing that with itself finds nothing. Most steps touch
    // one device, and reading one is most of what a step costs.
    auto& read_at = read_at_[static_cast<std::size_t>(i)];
    if (device(i).changes() == read_at) continue;
    read_at = device(i).changes();
    auto& before = held_[static_cast<std::size_t>(i)];
    std::optional<Holdings> after = device(i).unlocked ? read_holdings(device(i)) : std::nullopt;
    if (!after) continue;  // locked: nothing can be read, nothing has moved
    if (before) {
      for (const auto& [uuid, was] : before->entries) {
        auto now = after->entries.find(uuid);
        const auto id = oracle_.id_of(uuid);
        if (now == after->entries.end()) {
          violations.push_back("step " + std::to_string(index) + ": d" + std::to_string(i) +
                               " lost an entry entirely");
          continue;
        }
        // A user's deletion wipes the entry; until every device has settled
        // on it, what a device shows of it is no loss (the end check judges
        // what lasts).
        if (id && oracle_.ever_deleted(*id)) continue;
        const auto values = now->second.values();
        for (const auto& [key, value] : was.current) {
          if (!password_like(key) || values.count(value)) continue;
          violations.push_back(
              "step " + std::to_string(index) + " (" + std::string(op_name(step.op)) + "): d" +
              std::to_string(i) + " no longer holds " + key + " " + value + " of #" +
              std::to_string(id.value_or(-1)) + " (" + describe(now->second) + ")");
        }
        for (const auto& [key, value] : was.history) {
          if (values.count(value)) continue;
          violations.push_back("step " + std::to_string(index) + ": d" + std::to_string(i) +
                               " dropped " + key + " " + value + " of #" +
                               std::to_string(id.value_or(-1)) + " from the history");
        }
      }
    }
    before = std::move(after);
  }
}

bool World::settle() {
  server_.clear_scripts();
  note("-- settle: the server is honest, every device online and unlocked");
  for (int i = 0; i < device_count(); ++i) {
    Device& d = device(i);
    d.state().set_online_allowed(true);
    d.online = true;
    // An unlock while offline opens the vault without a server token: the
    // person signs in again to go online.
    const Answer status = d.call("status");
    if (d.unlocked && !(status.ok && status.value["server_authenticated"] == true)) {
      d.call("lock");
      d.unlocked = false;
    }
    if (!d.unlocked) {
      const Answer a = login(d);
      note("d" + std::to_string(i) + " unlock -> " + short_answer(a));
      d.unlocked = a.ok;
    }
  }
  for (int pass = 0; pass < 10; ++pass) {
    bool quiet = true;
    for (int i = 0; i < device_count(); ++i) {
      const Answer a = round(i);
      note("d" + std::to_string(i) + " round -> " + short_answer(a));
      if (!a.ok || a.value["error"] != "" || a.value["noop"] != true) quiet = false;
      check_step(100000 + pass, Step{Op::Round, i, 0, 0});
      const auto held = read_holdings(device(i));
      if (!held) continue;
      for (const std::string& uuid : held->conflict_uuids) {
        quiet = false;
        Step resolve{Op::Resolve, i, 0, static_cast<int>(rng_() % 2)};
        // The conflict at hand: its position among the open ones.
        const auto at = std::find(held->conflict_uuids.begin(), held->conflict_uuids.end(), uuid);
        resolve.pick = static_cast<int>(at - held->conflict_uuids.begin());
        read_held(i);
        device_step(100000 + pass, resolve, device(i));
        break;  // the list moved: read it again next pass
      }
      if (held->queued != 0) quiet = false;
    }
    if (quiet && pass > 0) return true;
  }
  return false;
}

}  // namespace tuq::sim
