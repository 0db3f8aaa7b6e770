// The companions' worker queue, beside runTasks (process.h): work handed in in order, done on a
// few threads in any order, and taken back in the order it was handed in, so that what a program
// writes from it does not depend on the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlanth {

// Slots (indices into the caller's own table of jobs) go in through submit and come back out of
// take, oldest first, once work(slot, worker) has run for them. Worker 0 is the calling thread,
// which does waiting work itself while take would otherwise wait; workers 1 .. threads - 1 are
// threads of their own, each with its own worker number for state it keeps from job to job. A
// thread the system will not start leaves its share to the others. A failure of a job's work is
// carried to the calling thread by take, when that job's turn comes: the first job's before the
// second's, on any number of threads.
class OrderedWork {
 public:
  OrderedWork(int threads, std::function<void(std::size_t slot, std::size_t worker)> work);
  ~OrderedWork();  // waits for the jobs being worked on; jobs not begun are left
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // The threads started beside the calling one.
  std::size_t started() const { return threads_.size(); }
  void submit(std::size_t slot);
  // The jobs submitted and not yet taken.
  std::size_t inHand() const { return inHand_; }
  // Whether the oldest job in hand is done (take would not wait).
  bool oldestDone();
  // The oldest job's slot once it is done, its failure rethrown. Only with a job in hand.
  std::size_t take();

 private:
  struct Job {
    std::size_t slot;
    enum class State { Waiting, Taken, Done } state = State::Waiting;
    std::exception_ptr failure;
  };
  void run(Job& job, std::size_t worker);
  void serve(std::size_t worker);

  std::function<void(std::size_t, std::size_t)> work_;
  std::deque<Job> jobs_;  // in the order submitted; an element stays put while it is in hand
  std::size_t inHand_ = 0;
  std::mutex mutex_;
  std::condition_variable waiting_;  // threads wait for a job
  std::condition_variable done_;     // take waits for the oldest to be done
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vorlanth
