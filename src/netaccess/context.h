// Cancellation for everything that waits: a deadline plus a stop signal.
// Children are derived with a shorter deadline; cancelling a parent cancels
// every child. Copies share one state; all members are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context background();

  // A child that ends at its parent's end or after `timeout`, whichever is first.
  Context withTimeout(Clock::duration timeout) const;
  Context withDeadline(Clock::time_point deadline) const;
  // A child with no deadline of its own that can be cancelled on its own.
  Context withCancel() const;

  // Ends this context and all its children now. Safe to call more than once.
  void cancel() const;

  // True once cancelled or past the deadline.
  bool done() const;
  Clock::time_point deadline() const;  // time_point::max() when none
  // "context deadline exceeded" or "context canceled"; "" while not done.
  std::string err() const;

  // Sleeps for d or until the context ends. Returns false when it ended.
  bool sleepFor(Clock::duration d) const;
  bool sleepUntil(Clock::time_point t) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace quorvel
