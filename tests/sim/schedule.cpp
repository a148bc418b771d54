/*
 * Draws repeatable random schedules and turns them into text and back. generate seeds one random
 * generator and takes from it each step's op, by weighted table, and then its device, pick and
 * arg. to_text writes a header line and a line for each step, and from_text reads that form back.
 * The order of the draws and the rows and weights of the tables are part of what a seed means:
 * changing them gives the same seed another schedule.
 */
#include "schedule.hpp"

#include <array>
#include <random>
#include <sstream>

namespace tuq::sim {
namespace {

// The table serves both directions: op_name finds the name for to_text, from_text the op for a
// name. An op without a row would be written as "?", which from_text refuses.
struct Named {
  Op op;
  std::string_view name;
};
constexpr std::array kNames = {
    Named{Op::Create, "create"},
    Named{Op::EditTitle, "edit_title"},
    Named{Op::EditPassword, "edit_password"},
    Named{Op::EditSecret, "edit_secret"},
    Named{Op::Favorite, "favorite"},
    Named{Op::ChangeKind, "change_kind"},
    Named{Op::Delete, "delete"},
    Named{Op::Offline, "offline"},
    Named{Op::Online, "online"},
    Named{Op::Round, "round"},
    Named{Op::Resolve, "resolve"},
    Named{Op::Lock, "lock"},
    Named{Op::Unlock, "unlock"},
    Named{Op::Kill, "kill"},
    Named{Op::ChangePassword, "change_password"},
    Named{Op::Restore, "restore"},
    Named{Op::Replay, "replay"},
    Named{Op::ForgeDelete, "forge_delete"},
    Named{Op::Push409Older, "push_409_older"},
    Named{Op::CursorAhead, "cursor_ahead"},
    Named{Op::PushAnswerLost, "push_answer_lost"},
    Named{Op::RestoreTokens, "restore_tokens"},
    Named{Op::RestoreUnseen, "restore_unseen"},
};

// How often each device step is drawn: rounds and edits most, so that
// changes meet each other on the server.
struct Weighted {
  Op op;
  int weight;
};
// A weight counts against the sum of its table, here 52, so a round comes up in 14 of 52 draws,
// about 27 percent.
constexpr std::array kDeviceSteps = {
    Weighted{Op::Create, 6},     Weighted{Op::EditTitle, 4}, Weighted{Op::EditPassword, 7},
    Weighted{Op::EditSecret, 4}, Weighted{Op::Favorite, 2},  Weighted{Op::ChangeKind, 2},
    Weighted{Op::Delete, 2},     Weighted{Op::Offline, 2},   Weighted{Op::Online, 3},
    Weighted{Op::Round, 14},     Weighted{Op::Resolve, 3},   Weighted{Op::Lock, 1},
    Weighted{Op::Unlock, 2},
};
constexpr std::array kServerSteps = {
    Weighted{Op::Restore, 2},      Weighted{Op::Replay, 3},      Weighted{Op::ForgeDelete, 1},
    Weighted{Op::Push409Older, 2}, Weighted{Op::CursorAhead, 1},
};
// The extended tables: the old ones with the new steps after them.
constexpr std::array kDeviceStepsExtended = {
    Weighted{Op::Create, 6},     Weighted{Op::EditTitle, 4}, Weighted{Op::EditPassword, 7},
    Weighted{Op::EditSecret, 4}, Weighted{Op::Favorite, 2},  Weighted{Op::ChangeKind, 2},
    Weighted{Op::Delete, 2},     Weighted{Op::Offline, 2},   Weighted{Op::Online, 3},
    Weighted{Op::Round, 14},     Weighted{Op::Resolve, 3},   Weighted{Op::Lock, 1},
    Weighted{Op::Unlock, 2},     Weighted{Op::Kill, 2},
};
// With account steps: the extended table and master password changes.
constexpr std::array kDeviceStepsAccount = {
    Weighted{Op::Create, 6},     Weighted{Op::EditTitle, 4}, Weighted{Op::EditPassword, 7},
    Weighted{Op::EditSecret, 4}, Weighted{Op::Favorite, 2},  Weighted{Op::ChangeKind, 2},
    Weighted{Op::Delete, 2},     Weighted{Op::Offline, 2},   Weighted{Op::Online, 3},
    Weighted{Op::Round, 14},     Weighted{Op::Resolve, 3},   Weighted{Op::Lock, 1},
    Weighted{Op::Unlock, 2},     Weighted{Op::Kill, 2},      Weighted{Op::ChangePassword, 1},
};
// These weights add up to 13, against 9 in the shorter table, so a restore falls from 2 in 9
// server steps to 2 in 13.
constexpr std::array kServerStepsExtended = {
    Weighted{Op::Restore, 2},       Weighted{Op::Replay, 3},        Weighted{Op::ForgeDelete, 1},
    Weighted{Op::Push409Older, 2},  Weighted{Op::CursorAhead, 1},   Weighted{Op::PushAnswerLost, 2},
    Weighted{Op::RestoreTokens, 1}, Weighted{Op::RestoreUnseen, 1},
};

template <std::size_t N>
Op draw(std::mt19937_64& rng, const std::array<Weighted, N>& table) {
  // The total must be above 0, as the remainder below divides by it.
  int total = 0;
  for (const auto& w : table)
    total += w.weight;
  // The C++ standard fixes the output of mt19937_64 but not that of its distributions, so a plain
  // remainder keeps a seed's schedule the same with every standard library.
  int at = static_cast<int>(rng() % static_cast<std::uint64_t>(total));
  // Walks the table, taking off each weight passed. In kServerSteps a draw of 4 is not below
  // Restore's 2, leaves 2, and that is below Replay's 3: draws 2 to 4 give Replay.
  for (const auto& w : table) {
    if (at < w.weight) return w.op;
    at -= w.weight;
  }
  // Not reached while the weights are positive, since the draw is below their sum; the function
  // still has to return something.
  return table.back().op;
}

}  // namespace

// Goes by the order of the enum's values, so where a new op is placed in Op decides which side it
// belongs to.
bool is_server_step(Op op) {
  return op >= Op::Restore;
}

std::string_view op_name(Op op) {
  for (const auto& n : kNames) {
    if (n.op == op) return n.name;
  }
  return "?";
}

Schedule generate(std::uint64_t seed, bool hostile, int steps, Variant variant) {
  Schedule s;
  s.seed = seed;
  s.hostile = hostile;
  // Account steps bring the extended steps with them, as their table is only drawn from on the
  // extended path.
  s.extended = variant.extended || variant.account_steps;
  s.account_steps = variant.account_steps;
  s.devices = variant.devices;
  // The last term gives the honest and the hostile schedule of one seed different starting points.
  // The product may wrap around, which is well defined for unsigned numbers.
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + (hostile ? 1 : 0));
  const auto devices = static_cast<std::uint64_t>(variant.devices);
  for (int i = 0; i < steps; ++i) {
    Step step;
    // About one step in six is the server's in a hostile schedule.
    auto device_step = [&] {
      return s.account_steps ? draw(rng, kDeviceStepsAccount) : draw(rng, kDeviceStepsExtended);
    };
    if (!s.extended) {
      // With an honest server the && stops before rng() is called, so no number is used up on the
      // choice of table.
      step.op = hostile && rng() % 6 == 0 ? draw(rng, kServerSteps) : draw(rng, kDeviceSteps);
    } else if (hostile) {
      step.op = rng() % 6 == 0 ? draw(rng, kServerStepsExtended) : device_step();
    } else {
      // An honest server still loses an answer now and then: the network
      // does that to any server.
      step.op = rng() % 30 == 0 ? Op::PushAnswerLost : device_step();
    }
    step.device = static_cast<int>(rng() % devices);
    step.pick = static_cast<int>(rng() % 64);
    step.arg = static_cast<int>(rng() % 6);
    // The device is drawn for a server step too and only then set to 0, so the three draws above
    // happen whatever the op is. from_text also sets 0, so such a step survives the trip through
    // text.
    if (is_server_step(step.op)) step.device = 0;
    s.steps.push_back(step);
  }
  return s;
}

std::string to_text(const Schedule& schedule) {
  std::ostringstream out;
  out << "seed " << schedule.seed << (schedule.hostile ? " hostile" : " honest")
      << (schedule.extended ? " extended" : "") << (schedule.account_steps ? " account" : "");
  // Left out at the usual count; from_text then keeps the count a new Schedule starts with.
  if (schedule.devices != kDevices) out << " devices " << schedule.devices;
  out << "\n";
  for (const Step& step : schedule.steps) {
    out << (is_server_step(step.op) ? "server" : "d" + std::to_string(step.device)) << " "
        << op_name(step.op) << " " << step.pick << " " << step.arg << "\n";
  }
  return out.str();
}

std::optional<Schedule> from_text(std::string_view text) {
  std::istringstream in{std::string(text)};
  Schedule s;
  std::string first;
  std::getline(in, first);
  std::istringstream head{first};
  std::string word, kind;
  if (!(head >> word >> s.seed >> kind) || word != "seed") return std::nullopt;
  if (kind != "hostile" && kind != "honest") return std::nullopt;
  s.hostile = kind == "hostile";
  // The words after the kind may come in any order; an unknown one, or a device count out of
  // range, refuses the whole text.
  while (head >> word) {
    if (word == "extended") {
      s.extended = true;
    } else if (word == "account") {
      s.account_steps = true;
    } else if (word == "devices" && head >> s.devices && s.devices >= 1 &&
               s.devices <= kMaxDevices) {
      continue;
    } else {
      return std::nullopt;
    }
  }
  std::string who, name;
  Step step;
  while (in >> who >> name >> step.pick >> step.arg) {
    std::optional<Op> op;
    for (const auto& n : kNames) {
      if (n.name == name) op = n.op;
    }
    // An unknown name refuses the text instead of skipping the step, since a schedule without one
    // step would replay differently.
    if (!op) return std::nullopt;
    step.op = *op;
    if (who == "server") {
      if (!is_server_step(*op)) return std::nullopt;
      step.device = 0;
    } else if (who.size() == 2 && who[0] == 'd' && who[1] >= '0' && who[1] < '0' + s.devices) {
      if (is_server_step(*op)) return std::nullopt;
      step.device = who[1] - '0';
    } else {
      return std::nullopt;
    }
    s.steps.push_back(step);
  }
  // The loop also ends at something that is not a number, such as "x" in place of the pick. The
  // stream then stops before its end, and the text is refused rather than cut short there.
  if (!in.eof()) return std::nullopt;
  return s;
}

}  // namespace tuq::sim
