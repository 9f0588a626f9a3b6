// One test at a time on a computer: a run waits while another one measures,
// since each would otherwise load the line under the other's figures.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "netaccess/context.h"
#include "platform/run_lock.h"

namespace quorvel {

// About the length of a whole run: a run still waiting after that goes on
// rather than wait for ever on a holder that hangs.
inline constexpr std::chrono::seconds kRunLockWait{150};

// How often a waiting run tries again; its turn comes within this of the
// holder's end.
inline constexpr std::chrono::milliseconds kRunLockPoll{100};

inline constexpr const char* kRunLockWaitLine =
    "Another test is already running on this computer; waiting for it to end\xE2\x80\xA6";

// The lock file: in the history folder (whether or not history is kept),
// else in the temporary folder.
std::string runLockPath(const std::string& historyDir);

// Takes the lock at path. When another run holds it, calls onWaiting once
// and tries again every kRunLockPoll until it is free or ctx ends; then the
// run goes on unlocked. A file that cannot be opened at all gives no lock
// and no wait.
platform::FileLock takeRunLock(const Context& ctx, const std::string& path, const std::function<void()>& onWaiting);

}  // namespace quorvel
