// Work beside the caller: a group of tasks, each on a thread of its own when
// one can be had. A machine out of threads or memory makes std::thread
// throw; a stage must still return its record then, so no thread start here
// ever lets that escape. Not thread-safe: one caller starts the tasks and
// waits for them.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace quorvel::platform {

// Starts a thread that runs `work`; throws std::system_error when none can
// be had. It is defined alone in thread_start.cc, so a test program that
// defines its own (one that always throws) takes it in its place and every
// stage's tasks meet a machine with no threads to give.
std::thread startThread(std::function<void()> work);

using ThreadStarter = std::function<std::thread(std::function<void()>)>;

class TaskGroup {
 public:
  // Threads come from `start`; by default from startThread.
  TaskGroup();
  explicit TaskGroup(ThreadStarter start);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for every task.
  ~TaskGroup();

  // The task on a thread of its own, or, when none can be had, here and now
  // before run returns. For work that ends by itself, within its deadline.
  void run(std::function<void()> task);

  // The task on a thread of its own only; false, and the task not run at
  // all, when none can be had. For work that waits on the caller (a clock
  // that ticks until the caller stops it, a stream the caller samples):
  // run inline it would hold the caller until its deadline or for ever, so
  // the caller goes on without it and its record says what it lacks.
  bool runBeside(std::function<void()> task);

  // Returns once every task started so far has ended. Safe to call again.
  void wait();

  // Tasks that ended by an exception: each ends that task alone.
  int failed() const { return failed_.load(); }
  // Tasks that ran on the caller because no thread could be had.
  int ranInline() const { return inline_; }

 private:
  std::function<void()> guarded(std::function<void()> task);

  ThreadStarter start_;
  std::vector<std::thread> threads_;
  std::atomic<int> failed_{0};
  int inline_ = 0;
};

}  // namespace quorvel::platform
