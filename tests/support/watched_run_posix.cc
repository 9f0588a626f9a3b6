/*
 * Runs one program under watch on Linux and reports how it ended and what it used. runWatched
 * forks it into a process group of its own, then polls about every 20 ms: each pass first tries to
 * reap the child, then samples /proc, then kills the whole group once the timeout has passed.
 * After that loop it checks the group for leftover processes and reads the output file last.
 * processesRunning stands apart and searches /proc by executable path.
 */
#include "support/watched_run_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorvel::test {
namespace {

// Skips names starting with a dot, so "." and ".." are not counted. The -1 for a folder that
// cannot be opened makes runWatched drop the sample.
int countEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// A "Name:  value kB" line of /proc/PID/status; -1 when absent.
long statusField(const std::string& status, const char* name) {
  // The leading newline ties the match to the start of a line. strtol then skips the blanks and
  // stops at the unit, so "VmHWM:  5120 kB" gives 5120.
  std::string key = std::string("\n") + name + ":";
  auto at = status.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

WatchedRun runWatched(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& cwd, const std::string& outputFile, std::chrono::milliseconds timeout) {
  WatchedRun r;
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool replaced = false;
    // Comparing with the "=" included keeps longer names apart: overriding HOME drops "HOME=/root"
    // but keeps "HOMEDIR=/x".
    for (const auto& [k, v] : env) replaced = replaced || kv.rfind(k + "=", 0) == 0;
    if (!replaced) envText.push_back(kv);
  }
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // These pointers reach into the strings of envText, so it must not grow or change from here
  // until execve.
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    return r;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  if (pid < 0) return r;
  ::setpgid(pid, pid);  // either side may win the race; both ask the same
  // A failed chdir or execve still counts as started and shows up as exit code 126 or 127.
  r.started = true;

  const std::string proc = "/proc/" + std::to_string(pid);
  int status = 0;
  rusage ru{};
  for (;;) {
    pid_t w = ::wait4(pid, &status, WNOHANG, &ru);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    // Sampled while the child is alive and not yet reaped (a zombie has no
    // fd folder and no memory figures, so those samples are skipped).
    int fds = countEntries(proc + "/fd");
    std::string st = readAll(proc + "/status");
    long threads = statusField(st, "Threads");
    long hwm = statusField(st, "VmHWM");
    if (fds >= 0 && hwm >= 0) {
      ++r.samples;
      r.peakFds = std::max(r.peakFds, fds);
      r.peakThreads = std::max(r.peakThreads, static_cast<int>(threads));
      r.vmHwmKb = std::max(r.vmHwmKb, hwm);
    }
    // The killed flag limits this to one kill; the loop goes on so that wait4 can reap the child.
    if (std::chrono::steady_clock::now() - start > timeout && !r.killed) {
      r.killed = true;
      ::kill(-pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Filled in by wait4 at the reap, so it covers even a run too short to be sampled.
  r.maxRssKb = ru.ru_maxrss;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  // The child was its group's leader: any process still in the group is one
  // it started and left behind.
  if (::kill(-pid, 0) == 0 || errno != ESRCH) {
    r.groupLeft = true;
    ::kill(-pid, SIGKILL);
  }
  r.output = readAll(outputFile);
  return r;
}

std::vector<pid_t> processesRunning(const std::string& exe) {
  std::vector<pid_t> found;
  std::error_code ec;
  // The exe links in /proc hold resolved paths, so symlinks in the wanted path are resolved before
  // comparing.
  auto want = std::filesystem::weakly_canonical(exe, ec);
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    auto target = std::filesystem::read_symlink(e.path() / "exe", ec2);
    if (!ec2 && target == want) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

}  // namespace quorvel::test
