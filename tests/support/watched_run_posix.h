// A child program run the way a user's shell would run it, watched from
// outside: its own process group, its console output in a file, and what it
// held while it ran (open files, threads, peak memory), sampled from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

struct WatchedRun {
  bool started = false;
  bool killed = false;     // still running at the timeout, so its group was killed
  int exitCode = -1;       // -1 when it ended by a signal
  double seconds = 0;      // from the start to its exit
  long maxRssKb = 0;       // the kernel's peak resident size of the child (wait4)
  long vmHwmKb = 0;        // VmHWM at the last sample
  int peakFds = 0;         // most open descriptors seen in one sample
  int peakThreads = 0;     // most threads seen in one sample
  int samples = 0;
  bool groupLeft = false;  // a process of its group outlived it
  std::string output;      // standard output and standard error
};

// Runs argv[0] with the current environment plus `env` (replacing variables
// of the same name), in `cwd`, its stdin /dev/null, and samples it every
// 20 ms. At the timeout the whole process group is killed. Whatever is left
// of the group after the child ended is killed too (and reported).
WatchedRun runWatched(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& cwd, const std::string& outputFile, std::chrono::milliseconds timeout);

// Processes whose executable is this file (by /proc/PID/exe).
std::vector<pid_t> processesRunning(const std::string& exe);

}  // namespace quorvel::test
