#include "line/identify.h"

#include <functional>
#include <vector>

#include "line/account.h"
#include "line/address.h"
#include "line/local_link.h"
#include "line/ranges.h"
#include "platform/task_group.h"

namespace quorvel {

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
  // A task that fails in an unforeseen way leaves its fields as they are.
  platform::TaskGroup running;
  for (auto& task : tasks) running.run(task);
  running.wait();
  out = shared;
}

}  // namespace quorvel
