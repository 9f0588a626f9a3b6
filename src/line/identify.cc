#include "line/identify.h"

#include <functional>
#include <thread>
#include <vector>

#include "line/account.h"
#include "line/address.h"
#include "line/local_link.h"
#include "line/ranges.h"

namespace quorvel {

namespace {

// A task that fails in an unforeseen way leaves its fields as they are.
void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
}

}  // namespace

void identifyLine(const Context& ctx, NetInfo& out) {
  // The tasks write disjoint fields of one record, so they need no lock;
  // joining them orders every write before the copy out.
  NetInfo shared;
  std::vector<std::function<void()>> tasks = {
      [&] {
        addressChain(ctx, shared);
        rangesAndName(ctx, shared);
      },
      [&] { accountCheck(ctx, shared); },
      [&] { shared.Local = localLinkType(); },
  };
  std::vector<std::thread> running;
  for (auto& task : tasks) {
    try {
      running.emplace_back(guarded, task);
    } catch (...) {
      guarded(task);  // no thread to be had: run it here instead
    }
  }
  for (auto& t : running) t.join();
  out = shared;
}

}  // namespace quorvel
