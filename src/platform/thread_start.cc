// Alone in its file: a test program that defines startThread itself links
// its own in place of this one (see task_group.h).
#include "platform/task_group.h"

namespace quorvel::platform {

std::thread startThread(std::function<void()> work) { return std::thread(std::move(work)); }

}  // namespace quorvel::platform
