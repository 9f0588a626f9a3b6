/*
 * Implements the platform layer on Linux with plain system calls for the environment, files, child
 * processes, local time and sockets. The functions share no state, so they can be called in any
 * order. Failure comes back as an empty string, false, a port of 0 or an outcome value, and
 * writeFileAtomic also fills in an error text. Both file writers create their file exclusively and
 * remove it again if a later step fails. Child processes are started with posix_spawnp and get
 * /dev/null for the standard streams that are not captured.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "platform/platform.h"

// Passed to both posix_spawnp calls, so children run with this process's environment.
extern char** environ;

namespace quorvel::platform {

// An unset variable and an empty one look the same to callers: both give "".
std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string programDir() {
  char buf[PATH_MAX];
  // readlink does not add a terminating zero, so the string below is built from the returned
  // length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  // "/opt/app/tool" gives "/opt/app"; for "/tool" the slash is at 0 and the root itself must be
  // returned, not an empty string.
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string currentDir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string hostName() {
  // gethostname may leave a truncated name without a terminator; the zeroed buffer and the size
  // less one guarantee there is one.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

bool readFile(const std::string& path, std::string& out) {
  // No size can exceed this limit, so both limit checks in readSmallFile are switched off.
  return readSmallFile(path, std::numeric_limits<uint64_t>::max(), out);
}

bool readSmallFile(const std::string& path, uint64_t maxBytes, std::string& out) {
  // O_NONBLOCK: a pipe planted at the name must not hold the open up; it
  // changes nothing for an ordinary file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The checks run on the open descriptor rather than the path, so they describe the very file
  // that is read. Anything but a regular file is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
    close(fd);
    return false;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > maxBytes) {  // grew while being read
      close(fd);
      return false;
    }
  }
  close(fd);
  // Assigned only after a complete read, so a failed call leaves the caller's string as it was.
  out = std::move(data);
  return true;
}

std::string userStateDir() {
  // The base directory conventions want an absolute path; a relative one is ignored.
  std::string state = getEnv("XDG_STATE_HOME");
  if (!state.empty() && state[0] == '/') return state;
  std::string home = getEnv("HOME");
  if (home.empty() || home[0] != '/') {
    // Without a usable HOME, the user database is asked. The strings of the entry live in buf, so
    // the folder is copied into home before this block ends.
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
      return "";
    home = found->pw_dir;
  }
  return joinPath(home, ".local/state");
}

bool writeFileAtomic(const std::string& path, std::string_view data, std::string& err) {
  auto slash = path.rfind('/');
  // The temporary file goes into the target's own folder, because rename cannot cross file
  // systems. "out/r.html" gives "out", "/r.html" gives "/", and a bare name gives ".".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  // Only a name that is already taken is worth another random number; any other error ends the
  // loop at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir + "/.quorvel-" + std::to_string(rd()) + ".tmp";
    // O_EXCL|O_NOFOLLOW: never write through something already at that name.
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fd, 0644);  // the umask must not make the report private or public-writable
  size_t done = 0;
  while (done < data.size()) {
    // write may accept only part of the data, so done advances by what was really written.
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is built before close and unlink, since either may change errno.
      err = "write " + path + ": " + std::strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this must succeed before the target
  // is replaced.
  if (close(fd) != 0) {
    err = "close " + path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  // rename swaps the name in one step: a reader sees either the old file or the complete new one.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    err = "rename " + path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool makePrivateDir(const std::string& path) {
  if (!makeDirs(path)) return false;
  // Also an existing folder: one made by an older version has the umask's mode.
  chmod(path.c_str(), 0700);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CreateOutcome createPrivateFile(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Exists is kept apart from Failed so that a caller can tell a name already in use from a real
  // error.
  if (fd < 0) return errno == EEXIST ? CreateOutcome::Exists : CreateOutcome::Failed;
  fchmod(fd, 0600);  // the umask may only take bits away; this keeps it exact
  size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too; otherwise the loop could spin without
    // progress.
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  // A half-written file must not stay behind, or the next call would report Exists for it.
  if (!ok) unlink(path.c_str());
  return ok ? CreateOutcome::Created : CreateOutcome::Failed;
}

namespace {

bool onPath(const std::string& prog) {
  std::string path = getEnv("PATH");
  size_t start = 0;
  // Uses <= so that the end of the string closes the last entry. For "/a::/b" the entries are
  // "/a", "" and "/b"; the empty one, which a shell takes as the current folder, is skipped.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void openWithDefaultApp(const std::string& path) {
  // Desktop Linux opens files through xdg-open; a machine without it (a
  // server, a container) simply gets no browser, as a failed opener would.
  if (!onPath("xdg-open")) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The opener gets no terminal: its messages would otherwise mix with the program's own output.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  // Not waited for: the opener outlives the program, and init reaps it.
  posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
}

CommandResult runCommand(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  CommandResult r;
  if (args.empty()) return r;
  int fds[2];
  // With O_CLOEXEC neither pipe end reaches the child by itself; only the copy that dup2 makes as
  // its standard output survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the order they are added. The pipe is duplicated first, because opening 0
  // or 2 would overwrite its write end if it happened to have that number.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or read would never report the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  r.started = true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  bool killed = false;
  for (;;) {
    // The remaining time is recomputed each round, so steady output does not extend the deadline.
    // The cast drops fractions: 0.4 ms left counts as 0 and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int pr = poll(&p, 1, static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    // A poll that timed out goes back to the top, where the deadline check kills the child.
    if (pr <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The child may close its output and still linger: keep to the deadline.
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child still runs; the loop then sleeps 5 ms and asks again. This
    // also reaps a child killed above, so no zombie is left.
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
      waitpid(pid, &status, 0);
      break;
    }
    usleep(5000);
  }
  // A timeout and a death by signal both give -1; only a normal exit has a code of its own.
  if (killed) r.exitCode = -1;
  else if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  else r.exitCode = -1;
  return r;
}

}  // namespace quorvel::platform

namespace quorvel::platform {

LocalTime localTime(std::time_t t) {
  LocalTime lt;
  localtime_r(&t, &lt.tm);
  // tm_gmtoff is in seconds east of UTC, daylight saving included: two hours ahead gives 7200.
  lt.offsetSeconds = lt.tm.tm_gmtoff;
  return lt;
}

}  // namespace quorvel::platform

namespace quorvel::platform {

std::vector<std::string> arguments(int argc, char** argv) {
  // Skips the program name. With argc of 0 nothing is skipped and the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace quorvel::platform

namespace quorvel::platform {

void limitUnsentBytes(uintptr_t socket, int bytes) {
  // Limits the data queued in the kernel but not yet sent; the socket polls as writable only below
  // that amount. The result is ignored, so a refusal changes nothing for the caller.
  setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

bool socketConnected(uintptr_t socket) {
  // getpeername fails while a connection is still being set up, which makes it a test for a
  // finished connect.
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

int socketLocalPort(uintptr_t socket) {
  // sockaddr_storage is large enough for either address family; the family filled in decides which
  // view is read. Ports arrive in network byte order.
  sockaddr_storage own{};
  socklen_t len = sizeof own;
  if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&own), &len) != 0) return 0;
  if (own.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&own)->sin_port);
  if (own.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&own)->sin6_port);
  return 0;
}

void closeSocket(uintptr_t socket) { ::close(static_cast<int>(socket)); }

void waitReadable(const std::vector<uintptr_t>& sockets, int ms) {
  // Which sockets became ready is not reported, so callers must try them all. A signal can end the
  // wait early, and a negative ms waits without limit.
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  for (uintptr_t s : sockets) fds.push_back(pollfd{static_cast<int>(s), POLLIN, 0});
  ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms);
}

}  // namespace quorvel::platform

namespace quorvel::platform {

void prepareConsole() {}

}  // namespace quorvel::platform
