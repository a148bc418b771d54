#pragma once
// The simulated world: one fake server, three (or four) devices of one
// account and the oracle. `run_step` carries out one step of a schedule; `settle` makes
// the server honest, brings every device online and unlocked, settles every
// open conflict and runs rounds until nothing moves.

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device.hpp"
#include "fake_server/fake_server.hpp"
#include "holdings.hpp"
#include "oracle.hpp"
#include "schedule.hpp"

namespace tuq::sim {

class World {
 public:
  World(std::uint64_t seed, int devices = kDevices);
  ~World();

  bool ready() const { return ready_; }
  void run_step(int index, const Step& step);
  // Answers whether everything came to rest within the rounds allowed.
  bool settle();

  Device& device(int i) { return *devices_.at(static_cast<std::size_t>(i)); }
  int device_count() const { return static_cast<int>(devices_.size()); }
  test::FakeServer& server() { return server_; }
  const Oracle& oracle() const { return oracle_; }
  std::int64_t server_seq() const;

  // What happened, step by step, for the report of a failing schedule.
  std::vector<std::string> log;
  // Broken invariants seen while the steps ran.
  std::vector<std::string> violations;
  // How many restores from a backup took effect, and how many of them ran
  // the sequence on past every device's.
  int restores = 0;
  int unseen_restores = 0;

 private:
  // A backup of the server: its records and the tokens in force then.
  struct Backup {
    test::RecordsSnapshot records;
    std::vector<std::string> tokens;
  };
  void device_step(int index, const Step& step, Device& d);
  void server_step(const Step& step);
  void restore_seen_by_all(const Step& step, bool with_tokens);
  void restore_unseen(const Step& step);
  // The person signs in again (after a restart, or when the server no
  // longer knows the device's token).
  void sign_in(int device, const std::string& why);
  // The login command with the master password the person believes holds.
  Answer login(Device& d);
  // A round; a device whose token the server no longer knows signs in
  // again and runs it once more.
  Answer round(int device);
  // After each step: no device lost a password-like value it held, and a
  // round that said it synced did not hide a cursor ahead of the server.
  void check_step(int index, const Step& step);
  void read_held(int device);
  void remember_server_copies();
  std::string next_value(const char* what);
  void note(const std::string& line) { log.push_back(line); }

  test::FakeServer server_;
  std::string password_;                // the master password the person believes holds
  std::vector<std::string> passwords_;  // every one they set
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::optional<Holdings>> held_;  // as last read, per device
  std::vector<std::uint64_t> read_at_;         // each device's changes() then
  Oracle oracle_;
  std::vector<Backup> backups_;
  std::map<std::string, std::vector<test::RecordState>> copies_;  // every copy served, by uuid
  std::mt19937_64 rng_;
  int counter_ = 0;
  bool ready_ = false;
};

}  // namespace tuq::sim
