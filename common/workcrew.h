// A crew of worker threads over a queue of jobs, for an owner that hands
// jobs out in order and collects them in order (the parallel bzip2 decoder,
// the gzip writer): each job goes to one worker, which marks it done.
//
// A Job has a `bool done`, read and written only through the crew (under its
// lock). The owner is one thread; the crew stops and joins its workers when
// it goes.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

template <class Job>
class WorkCrew {
 public:
  WorkCrew() = default;
  ~WorkCrew() { Stop(); }
  WorkCrew(const WorkCrew&) = delete;
  WorkCrew& operator=(const WorkCrew&) = delete;

  // Starts up to `count` threads, each running body(*this) (a loop of Take
  // and Finish); returns how many started, 0 when no thread could be had.
  template <class Body>
  int Start(int count, Body body) {
    try {
      for (int i = 0; i < count; i++) threads_.emplace_back([this, body] { body(*this); });
    } catch (const std::system_error&) {
    }
    return static_cast<int>(threads_.size());
  }
  int size() const { return static_cast<int>(threads_.size()); }

  // Queues a job for the next free worker; it is not done until Finish.
  void Push(Job* job) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      job->done = false;
      queue_.push_back(job);
    }
    work_.notify_one();
  }
  // A worker's next job, waiting for one; null once the crew is stopping.
  Job* Take() {
    std::unique_lock<std::mutex> hold(lock_);
    work_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return nullptr;
    Job* job = queue_.front();
    queue_.pop_front();
    return job;
  }
  // A worker is done with its job.
  void Finish(Job* job) {
    std::lock_guard<std::mutex> hold(lock_);
    job->done = true;
    done_.notify_all();
  }
  bool Done(Job* job) {
    std::lock_guard<std::mutex> hold(lock_);
    return job->done;
  }
  // Waits until a queued job is done.
  void Wait(Job* job) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [job] { return job->done; });
  }
  // Drops the jobs no worker took, lets the workers finish the ones they
  // hold and joins them. Nothing may be queued afterwards.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::mutex lock_;                // guards queue_, stop_ and every job's done
  std::condition_variable work_;   // a job was queued or stop_ was set (workers wait)
  std::condition_variable done_;   // a job was finished (the owner waits)
  std::deque<Job*> queue_;         // jobs no worker took yet, oldest first
  bool stop_ = false;              // the workers are to end
  std::vector<std::thread> threads_;
};
