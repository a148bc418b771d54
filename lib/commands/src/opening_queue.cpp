/*
 * Runs a ring of held rows whose sequence numbers only grow, with a row living in slot seq modulo
 * the capacity. The command thread fills a slot and pushes it; a helper or the command thread
 * claims it under the mutex, opens it with the mutex let go and marks it ready. Rows may finish in
 * any order, but front() and pop() hand them on in the order pushed.
 */
#include "opening_queue.hpp"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <system_error>

namespace tuq::commands::detail {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMostThreads = 8;

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

std::size_t listing_helpers(std::size_t threads) {
  if (threads == 0) threads = std::clamp<std::size_t>(usable_cores(), 1, kMostThreads);
  // The command thread counts as one of the threads: 4 usable cores give 3 helpers, and threads =
  // 1 gives none.
  return std::max<std::size_t>(threads, 1) - 1;
}

OpeningQueue::OpeningQueue(const crypto::VaultKey& key, std::int64_t now_ms, Open open,
                           std::size_t capacity, std::size_t helpers, Write write)
    : key_(key),
      now_ms_(now_ms),
      open_(open),
      write_(write),
      slots_(std::max<std::size_t>(capacity, 1)),
      states_(slots_.size(), State::Ready) {
  helpers_.reserve(helpers);
  try {
    for (std::size_t i = 0; i < helpers; ++i)
      helpers_.emplace_back([this] { help(); });
  } catch (const std::system_error&) {
    // The helpers that did start are enough: the command thread opens
    // whatever they do not.
  }
}

OpeningQueue::~OpeningQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& helper : helpers_)
    helper.join();
}

void OpeningQueue::push() {
  HeldRow& row = back();
  row.failure = nullptr;
  const bool queued = row.kept == nullptr;
  // A row not opened here is written by the command thread: no text of the
  // slot's last row may stand for it.
  if (!queued) wipe(row.written.str());
  {
    std::lock_guard lock(mutex_);
    // The slot is filled before this point; once it is marked queued, a helper may claim it and
    // write to it.
    states_[tail_ % slots_.size()] = queued ? State::Queued : State::Ready;
    ++tail_;
  }
  if (queued) work_.notify_one();
}

bool OpeningQueue::front_ready() {
  std::lock_guard lock(mutex_);
  return states_[head_ % slots_.size()] == State::Ready;
}

HeldRow& OpeningQueue::front() {
  const std::size_t seq = head_;
  std::unique_lock lock(mutex_);
  State& state = states_[seq % slots_.size()];
  while (state != State::Ready) {
    std::size_t next = kNone;
    if (state == State::Queued) {
      state = State::Opening;
      // No helper has claimed the oldest row, so this thread opens it itself. scan_ stays put and
      // later steps over the row, because its state is no longer Queued.
      next = seq;
    } else {
      // A helper is opening it: open another row meanwhile, or wait.
      next = claim_locked();
      if (next == kNone) {
        opened_.wait(lock);
        continue;
      }
    }
    open_claimed(lock, next);
  }
  lock.unlock();
  HeldRow& row = slots_[seq % slots_.size()];
  if (row.failure) std::rethrow_exception(row.failure);
  return row;
}

void OpeningQueue::pop() {
  std::lock_guard lock(mutex_);
  ++head_;
}

std::size_t OpeningQueue::claim_locked() {
  // Rows before head_ are gone and their slots may hold newer rows. With 4 slots, head_ at 5 and
  // scan_ at 3, the scan jumps to 5.
  scan_ = std::max(scan_, head_);
  while (scan_ < tail_ && states_[scan_ % slots_.size()] != State::Queued)
    ++scan_;
  if (scan_ == tail_) return kNone;
  states_[scan_ % slots_.size()] = State::Opening;
  return scan_++;
}

void OpeningQueue::open_slot(std::size_t seq) {
  HeldRow& row = slots_[seq % slots_.size()];
  try {
    row.opened = open_(key_, row, now_ms_);
    if (write_ != nullptr) write_(row, now_ms_);
  } catch (...) {
    // An exception that left a helper thread would end the process, so it is kept in the row and
    // rethrown by front().
    row.failure = std::current_exception();
  }
}

void OpeningQueue::open_claimed(std::unique_lock<std::mutex>& lock, std::size_t seq) {
  lock.unlock();
  // The Opening state keeps other threads off the slot while the mutex is free.
  open_slot(seq);
  lock.lock();
  states_[seq % slots_.size()] = State::Ready;
}

void OpeningQueue::help() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const std::size_t seq = claim_locked();
    if (seq == kNone) {
      work_.wait(lock);
      continue;
    }
    open_claimed(lock, seq);
    // Only the oldest row is ever waited for, so finishing a later one wakes nobody.
    if (seq == head_) opened_.notify_one();
  }
}

}  // namespace tuq::commands::detail
