// The in-order points of threaded work: the last steps of pieces finished in any order are
// taken in order, one at a time, and no piece begins before its ring slot is free.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace hitsweep {
namespace {

// Work of a length that varies from piece to piece, so that pieces finish out of order.
void BusyFor(std::size_t piece) {
  volatile std::size_t sink = 0;
  const std::size_t steps = (piece * 2654435761u) % 20000;
  for (std::size_t i = 0; i < steps; ++i) sink = sink + i;
}

TEST(InOrderHandOff, TakesPiecesInOrderOneAtATime) {
  struct Case {
    int threads;
    std::size_t ring;
    std::size_t pieces;
  };
  for (const Case c :
       {Case{1, 1, 50}, Case{2, 1, 200}, Case{4, 4, 500}, Case{8, 24, 2000}, Case{8, 3, 1000}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, ring " << c.ring);
    InOrderHandOff hand_off(c.ring);
    std::atomic<std::size_t> next_piece{0};
    std::atomic<bool> taking{false};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> began_early{false};
    std::atomic<std::size_t> taken_count{0};
    std::vector<std::size_t> taken;  // written by the one thread taking at a time
    const auto work = [&] {
      for (std::size_t i = next_piece++; i < c.pieces; i = next_piece++) {
        if (i >= c.ring) hand_off.Wait(i - c.ring + 1);
        // Every piece up to i - ring has been taken.
        if (i >= c.ring && taken_count.load() < i - c.ring + 1) began_early = true;
        BusyFor(i);
        hand_off.HandOver(i, [&](std::size_t k) {
          if (taking.exchange(true)) overlapped = true;
          taken.push_back(k);
          BusyFor(k + 1);
          ++taken_count;
          taking = false;
        });
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(began_early);
    ASSERT_EQ(taken.size(), c.pieces);
    for (std::size_t k = 0; k < c.pieces; ++k) ASSERT_EQ(taken[k], k);
  }
}

}  // namespace
}  // namespace hitsweep
