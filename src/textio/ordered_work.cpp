// The companions' worker queue.
#include "textio/ordered_work.h"

#include <system_error>
#include <utility>

namespace vorlanth {

OrderedWork::OrderedWork(int threads,
                         std::function<void(std::size_t slot, std::size_t worker)> work)
    : work_(std::move(work)) {
  // A failed start keeps the threads already running; escaping here, the exception would destroy
  // joinable threads and terminate the program.
  try {
    // With threads = 3 this starts workers 1 and 2; with threads = 1 none start and take runs
    // every job itself.
    for (int k = 1; k < threads; ++k) {
      threads_.emplace_back([this, k] { serve(static_cast<std::size_t>(k)); });
    }
  } catch (const std::system_error&) {
  }
}

OrderedWork::~OrderedWork() {
  {
    // Set under the mutex so that a worker about to sleep cannot miss the wake-up.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void OrderedWork::submit(std::size_t slot) {
  {
    const std::lock_guard lock(mutex_);
    // Adding at a deque's end moves no element, so a Job that run uses without the lock stays
    // valid.
    jobs_.push_back(Job{slot, Job::State::Waiting, nullptr});
    ++inHand_;
  }
  waiting_.notify_one();
}

bool OrderedWork::oldestDone() {
  const std::lock_guard lock(mutex_);
  return !jobs_.empty() && jobs_.front().state == Job::State::Done;
}

// Called without the lock on a job marked Taken (which nothing else then touches); marks it Done
// under the lock.
void OrderedWork::run(Job& job, std::size_t worker) {
  try {
    work_(job.slot, worker);
  } catch (...) {
    job.failure = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    job.state = Job::State::Done;
  }
  done_.notify_all();
}

std::size_t OrderedWork::take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.front().state == Job::State::Done) {
      const Job job = std::move(jobs_.front());
      jobs_.pop_front();
      --inHand_;
      lock.unlock();
      if (job.failure) std::rethrow_exception(job.failure);
      return job.slot;
    }
    Job* mine = nullptr;
    // The job found need not be the front: with job 0 Taken by a worker and job 1 Waiting, this
    // thread runs job 1, then looks at job 0 again.
    for (Job& job : jobs_) {
      if (job.state == Job::State::Waiting) {
        job.state = Job::State::Taken;
        mine = &job;
        break;
      }
    }
    if (mine == nullptr) {
      done_.wait(lock, [&] { return jobs_.front().state == Job::State::Done; });
      continue;
    }
    lock.unlock();
    run(*mine, 0);
    lock.lock();
  }
}

void OrderedWork::serve(std::size_t worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    // A stop is tested first and leaves job null. Otherwise the lock is held from finding a job
    // until it is marked Taken, so no two threads get the same one.
    waiting_.wait(lock, [&] {
      if (stopping_) return true;
      for (Job& candidate : jobs_) {
        if (candidate.state == Job::State::Waiting) {
          job = &candidate;
          return true;
        }
      }
      return false;
    });
    if (job == nullptr) return;
    job->state = Job::State::Taken;
    lock.unlock();
    run(*job, worker);
    lock.lock();
  }
}

}  // namespace vorlanth
