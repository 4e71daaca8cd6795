// A fixed set of threads running jobs in the order they were submitted.
//
//   WorkQueue queue(4);                           // four threads
//   queue.submit([&] { convert(file); });         // returns at once
//   queue.wait_idle();                            // every job so far is done
//
// A job catches its own failures: an exception leaving a job ends the
// program. A queue may bound the work it holds: give each job a weight (its
// input's bytes, say) and the queue a budget, and submit() waits while the
// weights of unfinished jobs would pass the budget (a job heavier than the
// whole budget still runs, alone). Jobs of weight 0 never wait, so a thread
// that must not block (an event loop) submits with weight 0. The destructor
// runs the jobs already queued, then joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kovra {

class WorkQueue {
 public:
  explicit WorkQueue(std::size_t threads, std::size_t weight_budget = SIZE_MAX) : budget_(weight_budget) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void submit(std::function<void()> job, std::size_t weight = 0) {
    std::unique_lock lock(mutex_);
    if (weight > 0) room_.wait(lock, [&] { return weight_ == 0 || weight <= budget_ - weight_; });
    weight_ += weight;
    ++unfinished_;
    jobs_.push_back({std::move(job), weight});
    lock.unlock();
    wake_.notify_one();
  }

  // Waits until every job submitted so far has finished.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return unfinished_ == 0; });
  }

 private:
  struct Job {
    std::function<void()> run;
    std::size_t weight = 0;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job.run();
      job.run = nullptr;  // what the job holds goes before it counts as done
      {
        std::lock_guard lock(mutex_);
        weight_ -= job.weight;
        --unfinished_;
      }
      room_.notify_all();
    }
  }

  const std::size_t budget_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job arrived, or the queue stops
  std::condition_variable room_;  // a job finished
  std::deque<Job> jobs_;
  std::size_t weight_ = 0;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kovra
