#pragma once
// A simulation's schedule: the steps three (or four) devices and one server
// take, made from a seed, written out one step a line and read back, so that
// a failing seed can be kept as a fixed test that no later change to the
// generator moves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tuq::sim {

// Three devices unless a schedule asks for four.
inline constexpr int kDevices = 3;
inline constexpr int kMaxDevices = 4;

enum class Op {
  // a device
  Create,        // a new entry of kind `arg` % kinds
  EditTitle,     // entries are picked by `pick` among those the device lists
  EditPassword,  // a new password (password-like, kept in the history)
  EditSecret,    // a new value of the kind's other secret field
  Favorite,
  ChangeKind,  // to kind `arg` % kinds
  Delete,
  Offline,
  Online,
  Round,    // sync_now
  Resolve,  // the device's `pick`th open conflict; `arg` odd keeps the local copy
  Lock,
  Unlock,
  // The device is killed in the middle of a round: after its `pick` % 8th
  // request was sent (`arg` odd: after its answer came back, unread) and
  // started again from its data directory, where the person signs in again.
  Kill,
  // The device changes the master password (`arg` odd: the server changes
  // it and the answer is lost on the way). Drawn only with account steps.
  ChangePassword,
  // the server, in hostile schedules only
  Restore,  // from its `pick`th earlier backup
  Replay,   // an old copy of an entry at the same (`arg` 0), a lower (1) or a higher (2) version
  ForgeDelete,   // an entry's current copy flagged deleted, its payload intact
  Push409Older,  // the next push of an entry answered 409 with an older copy of it
  CursorAhead,   // the next pull's nextSince runs ahead of the server
  // Drawn only in extended schedules:
  PushAnswerLost,  // the next push the server applies loses its answer on the way
  RestoreTokens,   // a restore that also takes the tokens issued since: devices sign in again
  RestoreUnseen,   // a restore whose sequence runs on past every device's: no sequence shows it
};

struct Step {
  Op op = Op::Round;
  int device = 0;  // 0..devices-1; unused by the server's steps
  int pick = 0;
  int arg = 0;
  bool operator==(const Step&) const = default;
};

struct Schedule {
  std::uint64_t seed = 0;
  bool hostile = false;
  // Kills, lost answers and the further restores are drawn too. A schedule
  // without them draws exactly as before they existed, so that every seed
  // kept as a fixed test keeps its steps.
  bool extended = false;
  int devices = kDevices;
  bool account_steps = false;
  std::vector<Step> steps;
};

struct Variant {
  bool extended = false;
  int devices = kDevices;
  bool account_steps = false;  // also master password changes (implies extended)
};

// `steps` steps from the seed; hostile schedules mix in the server's lies.
Schedule generate(std::uint64_t seed, bool hostile, int steps, Variant variant = {});

bool is_server_step(Op op);
std::string_view op_name(Op op);

// "seed 7 hostile\n" (then " extended", " account", " devices 4" when so) and one step a
// line: "d1 edit_password 4 0".
std::string to_text(const Schedule& schedule);
// The schedule `to_text` wrote; none when a line does not read.
std::optional<Schedule> from_text(std::string_view text);

}  // namespace tuq::sim
