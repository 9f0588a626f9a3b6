#include "sites/run_sites.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/task_group.h"
#include "result/labels.h"
#include "sites/probe.h"

namespace quorvel {

namespace {

constexpr int kSlots = 8;

// A counting semaphore whose waits end when the stage's context ends too
// would be wrong here: a late task must still take a slot, report the
// timeout result and call the progress callback.
class Slots {
 public:
  explicit Slots(int n) : free_(n) {}
  void take() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return free_ > 0; });
    --free_;
  }
  void give() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace

std::vector<SiteResult> runSites(const Context& ctx, const Config& cfg, const SiteProgress& progress) {
  const int n = static_cast<int>(cfg.Sites.size());
  std::vector<SiteResult> results(static_cast<size_t>(n));
  if (n == 0) return results;
  Context stage = ctx.withTimeout(kSitesBudget);
  Slots slots(kSlots);
  std::atomic<int32_t> done{0};
  // A site whose thread cannot start is probed here; it waits for a slot
  // like the others, which the running ones give back as they end.
  platform::TaskGroup tasks;
  for (int i = 0; i < n; ++i) {
    tasks.run([&, i] {
      const Target& t = cfg.Sites[static_cast<size_t>(i)];
      slots.take();
      SiteResult r;
      if (stage.done()) {
        r.ID = t.ID;
        r.Name = t.Name;
        r.URL = t.URL;
        r.Group = t.Group;
        r.Err = labels::kTimeout;
      } else {
        r = probeSite(stage, cfg, t.ID, t.Name, t.URL, t.Group);
      }
      results[static_cast<size_t>(i)] = std::move(r);
      int32_t now = done.fetch_add(1) + 1;
      if (progress) progress(now, n);
      slots.give();
    });
  }
  tasks.wait();
  stage.cancel();
  return results;
}

}  // namespace quorvel
