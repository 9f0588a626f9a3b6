/*
 * Runs the Node.js test servers as a child process and talks HTTP to loopback ports. The
 * constructor makes a scratch directory, ties the child's stdin and stdout to pipes, forks, and
 * parses the one line the child prints when ready. The stdin pipe then stays open, and stop()
 * closes it to ask the child to leave, reaps it and deletes the directory. HTTP exchanges bypass
 * the pipes: each opens its own socket and polls it against a single deadline.
 */
#include "testnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quorvel_paths.h"

namespace quorvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// The timeout message in readLine spells out 20 s, so change both together.
constexpr auto kReadyTimeout = std::chrono::seconds(20);

// Clamped at 0 because poll takes a negative timeout as "wait forever". Fractions are dropped:
// with 0.4 ms left the result is 0 and poll returns at once.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Sole owner of a descriptor, closed on scope exit, so the throws in this file leak none.
// release() hands ownership to the caller.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset() { if (fd_ >= 0) ::close(fd_); fd_ = -1; }

 private:
  int fd_;
};

// Reads one '\n'-terminated line from fd, bounded by the deadline.
std::string readLine(int fd, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, msLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) throw std::runtime_error("testnet: no ready line within 20 s");
    if (r < 0) throw std::runtime_error(std::string("testnet: poll: ") + std::strerror(errno));
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("testnet: read: ") + std::strerror(errno));
    if (n == 0) throw std::runtime_error("testnet: exited before it was ready (its stderr tells why)");
    line.append(buf, static_cast<size_t>(n));
    // Bytes after the newline are dropped, which is fine only because the child prints a single
    // line.
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
}

std::string httpExchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Non-blocking, so that connect, send and recv never wait on their own and poll alone enforces
  // the deadline.
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) throw std::runtime_error("testnet control: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the normal result here. A connection that fails later wakes poll, and the send
  // below then reports the error.
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 && errno != EINPROGRESS) {
    throw std::runtime_error(std::string("testnet control: connect: ") + std::strerror(errno));
  }
  size_t sent = 0;
  std::string response;
  bool reading = false;
  for (;;) {
    pollfd p{sock.get(), static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    int r = ::poll(&p, 1, msLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) throw std::runtime_error("testnet control: timed out");
    if (r < 0) throw std::runtime_error("testnet control: poll failed");
    if (!reading) {
      ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) throw std::runtime_error(std::string("testnet control: send: ") + std::strerror(errno));
      sent += static_cast<size_t>(n);
      reading = sent == request.size();
      continue;
    }
    char buf[16384];
    ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) throw std::runtime_error(std::string("testnet control: recv: ") + std::strerror(errno));
    // The peer closing the connection marks the end of the answer; Content-Length is not
    // consulted, so a server that kept the connection open would run into the timeout.
    if (n == 0) break;
    response.append(buf, static_cast<size_t>(n));
  }
  auto headEnd = response.find("\r\n\r\n");
  if (headEnd == std::string::npos || response.compare(0, 5, "HTTP/") != 0) {
    throw std::runtime_error("testnet control: malformed answer");
  }
  // For "HTTP/1.0 200 OK" the space is at index 8, and atoi reads from index 9 and stops after
  // 200. Without any space, npos + 1 wraps to 0, atoi meets the H and gives 0, which the status
  // check rejects.
  auto sp = response.find(' ');
  int status = std::atoi(response.c_str() + sp + 1);
  std::string body = response.substr(headEnd + 4);
  if (status != 200) {
    throw std::runtime_error("testnet control: status " + std::to_string(status) + ": " + body);
  }
  return body;
}

}  // namespace

TestNet::TestNet() {
  char tmpl[] = "/tmp/quorvel-testnet-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("testnet: mkdtemp failed");
  dir_ = tmpl;

  // O_CLOEXEC keeps our pipe ends out of every other child (curl in tests,
  // a second TestNet): a stray copy of the stdin writer would keep the node
  // process alive after we are gone.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("testnet: pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]); ::close(in[1]);
    throw std::runtime_error("testnet: pipe failed");
  }
  Fd inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]);

  const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tools/testnet/testnet.js";
  const char* nodeEnv = std::getenv("QUORVEL_NODE");
  const std::string node = nodeEnv && *nodeEnv ? nodeEnv : "node";
  // Built before fork: the child of a threaded process must not allocate.
  const char* argv[] = {node.c_str(), script.c_str(), "--dir", dir_.c_str(), "--cleanup", nullptr};

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("testnet: fork failed");
  // dup2 leaves descriptors 0 and 1 without the close-on-exec flag, so they survive execvp. If
  // execvp fails, the exit closes the pipe and the parent's readLine sees end of file.
  if (pid == 0) {
    // No PR_SET_PDEATHSIG: it fires when the forking *thread* ends, which
    // would kill the servers under later tests; stdin EOF covers parent death.
    ::dup2(inRead.get(), 0);
    ::dup2(outWrite.get(), 1);
    ::execvp(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  pid_ = pid;
  inRead.reset();
  // While the parent still held this write end, a child that died early would never show as end of
  // file, and readLine would wait out its whole timeout.
  outWrite.reset();
  // Taken out of the Fd so that the pipe outlives the constructor; from here stop() closes it.
  stdinFd_ = inWrite.release();

  try {
    std::string line = readLine(outRead.get(), Clock::now() + kReadyTimeout);
    info_ = nlohmann::json::parse(line);
    if (!info_.is_object() || !info_.contains("control")) {
      throw std::runtime_error("testnet: ready line lacks the control port: " + line);
    }
  } catch (const std::exception& e) {
    // The destructor does not run for an object whose constructor throws, so the child and the
    // directory must be cleaned up here.
    stop();
    throw std::runtime_error(std::string(e.what()) + " [script " + script + "]");
  }
  // The child writes nothing after the ready line; closing our end is safe.
}

TestNet::~TestNet() { stop(); }

int TestNet::stop() {
  if (pid_ < 0) return status_;
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
    stdinFd_ = -1;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child still runs, so the loop sleeps 10 ms and asks again until
    // the deadline.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) { status = -1; break; }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      // This wait may block, since SIGKILL cannot be ignored; it also collects the child so that
      // no zombie remains.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  status_ = status;
  // Makes later calls return the stored status, and keeps them from signalling a process that has
  // since been given the same pid.
  pid_ = -1;
  // With an error_code a failed deletion is ignored instead of thrown, which matters because the
  // destructor calls stop().
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  return status_;
}

std::string TestNet::exchange(int port, const std::string& request, std::chrono::milliseconds timeout) {
  return httpExchange(port, request, timeout);
}

}  // namespace quorvel::test
