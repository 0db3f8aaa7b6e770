// The companions' worker queue: jobs come back in the order they went in, each done once, and a
// job's failure reaches the calling thread at that job's turn, on any number of threads.
#include "textio/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlanth {
namespace {

TEST(OrderedWorkThreadsTest, JobsComeBackInOrderDoneOnce) {
  for (int threads = 1; threads <= 4; ++threads) {
    constexpr std::size_t kSlots = 5;
    // A slot's entries belong to the caller until submit and again after take; in between only the
    // job touches them. They are declared outside the block because the queue's function refers to
    // them.
    std::vector<std::size_t> value(kSlots), square(kSlots);
    std::vector<std::atomic<int>> runs(kSlots);
    std::atomic<bool> badWorker = false;
    std::vector<std::size_t> out;
    {
      OrderedWork work(threads, [&](std::size_t slot, std::size_t worker) {
        if (worker >= static_cast<std::size_t>(threads)) badWorker = true;
        square[slot] = value[slot] * value[slot];
        ++runs[slot];
      });
      // The calling thread counts as one of the threads, so with one thread none is started.
      EXPECT_LE(work.started(), static_cast<std::size_t>(threads - 1));
      // Used as a stack, so jobs 0 to 4 go into slots 4, 3, 2, 1, 0: the order checked is that of
      // submission, not of slot numbers.
      std::vector<std::size_t> spare = {0, 1, 2, 3, 4};
      for (std::size_t n = 0; n < 100; ++n) {
        if (spare.empty()) {
          const std::size_t slot = work.take();
          out.push_back(square[slot]);
          // Reading and clearing in one step readies the counter for the slot's next job.
          EXPECT_EQ(runs[slot].exchange(0), 1);
          spare.push_back(slot);
        }
        const std::size_t slot = spare.back();
        spare.pop_back();
        value[slot] = n;
        work.submit(slot);
      }
      EXPECT_EQ(work.inHand(), kSlots);
      while (work.inHand() > 0) out.push_back(square[work.take()]);
    }
    ASSERT_EQ(out.size(), 100u) << threads;
    for (std::size_t n = 0; n < out.size(); ++n) EXPECT_EQ(out[n], n * n) << threads;
    EXPECT_FALSE(badWorker) << threads;
  }
}

TEST(OrderedWorkThreadsTest, TheFirstFailureInOrderReachesTheCaller) {
  for (int threads = 1; threads <= 4; ++threads) {
    // Jobs 3 and 5 throw the same type and differ only in their text, while job 4 throws another
    // type, so a failure passed on out of turn shows.
    OrderedWork work(threads, [&](std::size_t slot, std::size_t) {
      if (slot == 3 || slot == 5) throw std::runtime_error("job " + std::to_string(slot));
      if (slot == 4) throw std::bad_alloc();
    });
    // All jobs are in before the first take, so on several threads a later one may fail before an
    // earlier one is taken.
    for (std::size_t slot = 0; slot < 8; ++slot) work.submit(slot);
    for (std::size_t slot = 0; slot < 3; ++slot) EXPECT_EQ(work.take(), slot) << threads;
    try {
      work.take();
      ADD_FAILURE() << "job 3 did not fail on " << threads << " threads";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()), "job 3") << threads;
    }
    // The take that threw used up job 3, so the next one reaches job 4.
    EXPECT_THROW(work.take(), std::bad_alloc) << threads;
    // The rest left in hand: the queue ends without them.
  }
}

}  // namespace
}  // namespace vorlanth
