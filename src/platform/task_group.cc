/*
 * Runs tasks on threads kept in threads_ until wait joins them, and counts a task's exception
 * instead of letting it leave the thread. The wrapper made by guarded holds this, so the group
 * must outlive its threads. The destructor's wait sees to that.
 */
#include "platform/task_group.h"

#include <utility>

namespace quorvel::platform {

TaskGroup::TaskGroup() : start_(startThread) {}

TaskGroup::TaskGroup(ThreadStarter start) : start_(start ? std::move(start) : ThreadStarter(startThread)) {}

TaskGroup::~TaskGroup() { wait(); }

std::function<void()> TaskGroup::guarded(std::function<void()> task) {
  return [this, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      failed_.fetch_add(1);
    }
  };
}

void TaskGroup::run(std::function<void()> task) {
  // start_ is handed a copy, so work is still whole to run inline when the start throws.
  std::function<void()> work = guarded(std::move(task));
  // Reserved first, so that keeping a started thread cannot itself fail
  // and leave it running unjoined.
  try {
    threads_.reserve(threads_.size() + 1);
    threads_.push_back(start_(work));
    return;
  } catch (...) {
  }
  ++inline_;
  work();
}

bool TaskGroup::runBeside(std::function<void()> task) {
  try {
    threads_.reserve(threads_.size() + 1);
    threads_.push_back(start_(guarded(std::move(task))));
    return true;
  } catch (...) {
    return false;
  }
}

void TaskGroup::wait() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace quorvel::platform
