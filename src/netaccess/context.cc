#include "netaccess/context.h"

#include <algorithm>

namespace quorvel {

struct Context::State {
  Clock::time_point deadline = Clock::time_point::max();
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::weak_ptr<State>> children;

  void cancelTree() {
    if (cancelled.exchange(true)) return;
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard<std::mutex> lk(mu);
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->cancelTree();
  }
};

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::withDeadline(Clock::time_point d) const {
  auto child = std::make_shared<State>();
  child->deadline = std::min(d, s_->deadline);
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    if (!s_->cancelled.load()) {
      // Drop children that are gone so long-lived parents do not grow.
      auto& c = s_->children;
      c.erase(std::remove_if(c.begin(), c.end(), [](auto& w) { return w.expired(); }), c.end());
      c.push_back(child);
      return Context(child);
    }
  }
  child->cancelled = true;
  return Context(child);
}

Context Context::withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

Context Context::withCancel() const { return withDeadline(Clock::time_point::max()); }

void Context::cancel() const { s_->cancelTree(); }

bool Context::done() const { return s_->cancelled.load() || Clock::now() >= s_->deadline; }

Clock::time_point Context::deadline() const { return s_->deadline; }

std::string Context::err() const {
  if (s_->cancelled.load()) {
    // A parent whose deadline passed cancels nobody: only its own cancel() does.
    return "context canceled";
  }
  if (Clock::now() >= s_->deadline) return "context deadline exceeded";
  return "";
}

bool Context::sleepUntil(Clock::time_point t) const {
  std::unique_lock<std::mutex> lk(s_->mu);
  auto until = std::min(t, s_->deadline);
  s_->cv.wait_until(lk, until, [&] { return s_->cancelled.load(); });
  return !done();
}

bool Context::sleepFor(Clock::duration d) const { return sleepUntil(Clock::now() + d); }

}  // namespace quorvel
