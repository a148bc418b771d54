#pragma once
// The rows of a listing whose payloads must be opened, held in listing order
// while a few helper threads open them and the command thread reads on. The
// command thread alone fills and empties the queue, and opens a row itself
// when it reaches one that no helper has taken yet, so that the listing goes
// on at the pace of one thread even when no helper could be started. The
// helpers see only the rows they open, the vault key (read only) and the
// time; they never touch the store, the summary cache or the answer.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "summary_cache.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/model.hpp"

namespace tuq::commands::detail {

// A listed row held until the rows before it are handed on.
struct HeldRow {
  // The row, copied: its payload only when that is what is opened.
  store::LocalRecord record;
  // Its place in the listing.
  std::size_t position = 0;
  // What it shows when nothing needs opening.
  const PayloadGlance* kept = nullptr;
  // The filed copy to open in place of its own payload.
  const store::ConflictRecord* filed = nullptr;
  // Written by the thread that opened it.
  PayloadGlance opened;
  // The row's text in the answer, when the listing has its opening threads
  // write it too (empty otherwise); its room is kept from row to row.
  WipingString written;
  std::exception_ptr failure;
};

// How many helper threads a listing that opens many payloads starts besides
// the command thread: `threads` in all when given, else one per core this
// process may run on, at most eight.
std::size_t listing_helpers(std::size_t threads);

class OpeningQueue {
 public:
  // Opens the held row's payload (or filed copy) with the key.
  using Open = PayloadGlance (*)(const crypto::VaultKey& key, const HeldRow& row,
                                 std::int64_t now_ms);
  // Writes the opened row's text into `written`, on the thread that opened it.
  using Write = void (*)(HeldRow& row, std::int64_t now_ms);

  // Holds up to `capacity` rows, with up to `helpers` threads to open them
  // (fewer when the system starts fewer), and `write` (when given) to write
  // each row opened.
  OpeningQueue(const crypto::VaultKey& key, std::int64_t now_ms, Open open, std::size_t capacity,
               std::size_t helpers, Write write = nullptr);
  // Stops the helpers and waits for them.
  ~OpeningQueue();
  OpeningQueue(const OpeningQueue&) = delete;
  OpeningQueue& operator=(const OpeningQueue&) = delete;

  bool empty() const { return head_ == tail_; }
  bool full() const { return tail_ - head_ == slots_.size(); }

  // The slot for the next row: filled by the caller, then pushed. Not when
  // full.
  HeldRow& back() { return slots_[tail_ % slots_.size()]; }
  void push();

  // Whether the oldest row is ready to be handed on without waiting.
  bool front_ready();
  // The oldest row, opened: here when no helper has taken it yet, waited for
  // (while opening others) when one has. A failure to open it is thrown
  // here. Not when empty.
  HeldRow& front();
  // Lets the oldest row go.
  void pop();

 private:
  enum class State : unsigned char { Ready, Queued, Opening };

  // The first queued row from the scan position on, claimed; none: -1.
  std::size_t claim_locked();
  void open_slot(std::size_t seq);
  // Opens the claimed row `seq` with the mutex let go, then marks it ready.
  void open_claimed(std::unique_lock<std::mutex>& lock, std::size_t seq);
  void help();

  const crypto::VaultKey& key_;
  const std::int64_t now_ms_;
  const Open open_;
  const Write write_;
  std::vector<HeldRow> slots_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable opened_;
  // Guarded by mutex_: each slot's state, where helpers look for work, and
  // the stop flag. head_ and tail_ are the command thread's, and written
  // under the mutex too, so that helpers may read them.
  std::vector<State> states_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::size_t scan_ = 0;
  bool stop_ = false;

  // Last, so that they end before anything they use.
  std::vector<std::thread> helpers_;
};

}  // namespace tuq::commands::detail
