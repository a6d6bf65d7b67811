// Threads of a run: how many cores it may use, and the points that pieces of work pass in order.
// The threads themselves are OpenMP's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace hitsweep {

// The most threads a run is given.
inline constexpr int kMostThreads = 1024;

// What an object written by one thread while others work beside it is aligned to: two cache
// lines, as processors fetch lines in pairs, so that no other thread's object shares either.
inline constexpr std::size_t kCacheLineBytes = 128;

// The cores the process may run on (its CPU affinity, not the machine's count); at least 1.
int CoresToRunOn();

// The threads of -t 0 on `cores` cores for an input of `input_bytes` bytes of text (null when
// unknown, as for a stream or a compressed file): one for each limits::kTextPerThread bytes, at
// least limits::kFewestAutoThreads and at most `cores`; every core when the size is unknown. Past
// the threads its work keeps busy a run gains nothing, and on a shared machine each thread more
// waits for one that another process holds up at every phase's end.
int AutoThreads(int cores, std::optional<std::uint64_t> input_bytes);

// OpenMP's threads that wait, for work or at the end of a loop, spin on their cores before they
// sleep. On cores that other threads of the run or other processes want, that takes them from the
// threads being waited for, and the run is many times slower on more threads than on one. GCC's
// runtime reads how to wait from the environment once, when it is loaded, before main; so when
// the user has set none of OMP_WAIT_POLICY, GOMP_SPINCOUNT and KMP_BLOCKTIME, this sets
// OMP_WAIT_POLICY=passive (wait asleep) and executes this program again (/proc/self/exe) with
// `argv`. Returns when it need not or cannot, the run then going on as it is; nothing the run
// writes depends on which.
void WaitAsleepForWork(char** argv);

// A point in the work on numbered pieces that the pieces pass one at a time, in the order of
// their numbers, whichever thread holds them: piece i waits until piece i - 1 has passed. Used in a
// loop that hands the pieces out in order (a dynamic schedule), so that the piece the others wait
// for is always being worked on. What a piece did before it passed happens before what follows
// any Wait that it let through.
class InOrder {
 public:
  // Returns once every piece before `piece` has passed.
  void Wait(std::size_t piece) {
    for (std::size_t passed = next_.load(std::memory_order_acquire); passed < piece;
         passed = next_.load(std::memory_order_acquire)) {
      next_.wait(passed, std::memory_order_acquire);
    }
  }
  // Piece `piece`, which Wait let through, has passed.
  void Pass(std::size_t piece) {
    next_.store(piece + 1, std::memory_order_release);
    next_.notify_all();
  }
  // The piece whose turn it is.
  std::size_t next() const { return next_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::size_t> next_{0};
};

// The last step of the work on numbered pieces, taken in the order of their numbers by whichever
// thread finds the next piece ready, so that no thread waits for its own piece's turn: the thread
// that hands over a piece whose turn it is takes it, and every piece after it that is ready, while
// the others go on to pieces of their own. Pieces in work at once are at most `ring` in a row:
// piece i may begin once Wait(i - ring + 1) returns. What a piece did before it was handed over
// happens before its last step, and what its last step did before what follows a Wait that it let
// through.
class InOrderHandOff {
 public:
  explicit InOrderHandOff(std::size_t ring) : ready_(ring, kNone) {}

  // Piece `piece` is ready for its last step, `take(k)` for piece k: takes it, and those after it
  // that are ready, when its turn has come and no other thread is taking one; otherwise leaves it
  // to the thread that takes the piece before it.
  template <typename Take>
  void HandOver(std::size_t piece, Take take) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_[piece % ready_.size()] = piece;
    if (taking_) return;
    taking_ = true;
    for (std::size_t next = taken_.next(); ready_[next % ready_.size()] == next;
         next = taken_.next()) {
      ready_[next % ready_.size()] = kNone;
      lock.unlock();
      take(next);
      lock.lock();
      taken_.Pass(next);
    }
    taking_ = false;
  }

  // Returns once the last step of every piece before `piece` is done.
  void Wait(std::size_t piece) { taken_.Wait(piece); }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  std::mutex mutex_;
  std::vector<std::size_t> ready_;  // by piece % ring, the piece ready there, or kNone
  bool taking_ = false;             // a thread is taking pieces
  InOrder taken_;                   // the pieces whose last step is done, for Wait and the turns
};

}  // namespace hitsweep
