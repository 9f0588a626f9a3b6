// Proves the loopback test network and its fixture with tools that are not
// ours (the curl command and hand-built DNS packets), so a failure in the
// client tests can be trusted to be the client's.

#include "testnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::test {
namespace {

struct CommandResult {
  int exitCode = -1;
  std::string out;
};

// Runs a shell command and returns its exit code and standard output.
CommandResult run(const std::string& command) {
  CommandResult r;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int status = ::pclose(f);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string curl(const std::string& args) {
  return "curl -s --max-time 5 --cacert '" + TestNet::get().caFile() + "' " + args;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(TestNetTest, ReadyLineNamesEveryServerAndFile) {
  auto& net = TestNet::get();
  for (const char* name : {"h2", "h1", "http", "tls11", "tls_hang", "tcp_hang", "closed", "issuer_two_o",
                           "issuer_cn_only", "issuer_none", "expired", "wrong_name", "other_ca_port", "proxy",
                           "dns1", "dns2", "control"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(net.port(name), 0);
    EXPECT_LT(net.port(name), 65536);
  }
  for (const char* name : {"ca", "other_ca", "all_ca"}) {
    EXPECT_TRUE(std::filesystem::exists(net.file(name))) << name;
  }
  EXPECT_NE(net.port("dns1"), net.port("dns2"));
  EXPECT_THROW(net.port("no_such_server"), std::out_of_range);
  EXPECT_EQ(net.url("h2", "/ok"), "https://localhost:" + std::to_string(net.port("h2")) + "/ok");
  EXPECT_EQ(net.url("http", "ok", "127.0.0.1"), "http://127.0.0.1:" + std::to_string(net.port("http")) + "/ok");
}

// What a bind to, or a connect to, 127.0.0.1:port on a fresh socket meets:
// 0, or the errno of the failure.
enum class Try { Bind, Connect };
int tryLoopback(Try what, int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return errno;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  int rc = what == Try::Bind ? ::bind(s, sa, sizeof a) : ::connect(s, sa, sizeof a);
  int err = rc == 0 ? 0 : errno;
  ::close(s);
  return err;
}

// A refused port taken from the kernel's automatic range goes to the next
// server another test (run beside this one) starts, which then answers the
// request meant to be refused.
TEST(TestNetTest, TheRefusedPortIsOneNoOtherServerIsGiven) {
  std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  if (!f) GTEST_SKIP() << "no automatic port range to read";
  int low = 0, high = 0;
  int got = std::fscanf(f, "%d %d", &low, &high);
  std::fclose(f);
  ASSERT_EQ(got, 2);
  int closed = TestNet::get().port("closed");
  EXPECT_TRUE(closed < low || closed > high) << closed << " in " << low << "-" << high;
  EXPECT_GT(closed, 1024);
  EXPECT_EQ(tryLoopback(Try::Connect, closed), ECONNREFUSED);
}

// localhost and the qv.test names resolve to ::1 too, and clients try it
// first: the IPv6 server's number must never be an IPv4 server's, of this
// network or another, or that server's clients reach this one.
TEST(TestNetTest, TheIPv6ServersPortIsHeldOnIPv4Too) {
  if (!TestNet::get().info()["h2_v6"].is_number()) GTEST_SKIP() << "no IPv6 loopback here";
  int v6 = TestNet::get().port("h2_v6");
  EXPECT_EQ(tryLoopback(Try::Bind, v6), EADDRINUSE) << "127.0.0.1:" << v6 << " was free for anyone to take";
  // Held, not served: a client that tries IPv4 first is refused there.
  EXPECT_EQ(tryLoopback(Try::Connect, v6), ECONNREFUSED);
}

TEST(TestNetTest, NegotiatesTheProtocolEachServerOffers) {
  struct Case {
    const char* server;
    const char* extra;
    const char* version;
  };
  const Case cases[] = {
      {"h2", "", "2"},
      {"h2", "--http1.1", "1.1"},
      {"h1", "", "1.1"},
      {"http", "", "1.1"},
      {"issuer_two_o", "", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.extra);
    auto r = run(curl(std::string(c.extra) + " -o /dev/null -w '%{http_code} %{http_version}' " +
                      quoted(TestNet::get().url(c.server, "/ok"))));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("200 ") + c.version);
  }
}

TEST(TestNetTest, CertificatesPassOrFailAsDesigned) {
  struct Case {
    const char* server;
    const char* caFile;  // "ca" or "other_ca"
    const char* extra;
    int curlExit;  // 0 ok, 35 TLS handshake failure, 60 certificate rejected
  };
  const Case cases[] = {
      {"h2", "ca", "", 0},
      {"issuer_two_o", "ca", "", 0},
      {"issuer_cn_only", "ca", "", 0},
      {"issuer_none", "ca", "", 0},
      {"expired", "ca", "", 60},
      {"wrong_name", "ca", "", 60},
      {"other_ca_port", "ca", "", 60},
      {"other_ca_port", "other_ca", "", 0},
      {"h2", "other_ca", "", 60},
      {"tls11", "ca", "--tlsv1.2", 35},
  };
  auto& net = TestNet::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " trusting " + c.caFile);
    auto r = run("curl -s --max-time 5 -o /dev/null --cacert " + quoted(net.file(c.caFile)) + " " + c.extra + " " +
                 quoted(net.url(c.server, "/ok")));
    EXPECT_EQ(r.exitCode, c.curlExit);
  }
}

TEST(TestNetTest, LeavesCarryTheChosenIssuerNames) {
  struct Case {
    const char* server;
    const char* issuerLine;  // as curl -v prints it
  };
  const Case cases[] = {
      {"issuer_two_o", "issuer: O=First Org; O=Second Org; CN=Two Org Issuing CA"},
      {"issuer_cn_only", "issuer: CN=Lone Name Issuing CA"},
      {"issuer_none", "issuer: C=IL; OU=Nameless Unit"},
      {"h2", "issuer: O=Quorvel Test; CN=Quorvel Test Root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto r = run(curl("-v -o /dev/null " + quoted(TestNet::get().url(c.server, "/ok")) + " 2>&1"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(c.issuerLine), std::string::npos) << r.out;
  }
}

TEST(TestNetTest, HeadersRouteEchoesNamesInTheOrderSent) {
  for (const char* server : {"h1", "h2"}) {
    SCOPED_TRACE(server);
    auto r = run(curl("-H 'X-Zulu: 1' -H 'X-Alpha: 2' -H 'X-Mike: 3' " +
                      quoted(TestNet::get().url(server, "/headers"))));
    ASSERT_EQ(r.exitCode, 0);
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["http"], std::string(server) == "h2" ? "2.0" : "1.1");
    std::vector<std::string> custom;
    for (const auto& pair : j["headers"]) {
      auto name = pair[0].get<std::string>();
      if (name.rfind("X-", 0) == 0 || name.rfind("x-", 0) == 0) custom.push_back(name + "=" + pair[1].get<std::string>());
    }
    ASSERT_EQ(custom.size(), 3u);
    EXPECT_EQ(custom[0].substr(2), std::string(server) == "h2" ? "zulu=1" : "Zulu=1");
    EXPECT_EQ(custom[1].substr(2), std::string(server) == "h2" ? "alpha=2" : "Alpha=2");
    EXPECT_EQ(custom[2].substr(2), std::string(server) == "h2" ? "mike=3" : "Mike=3");
  }
}

TEST(TestNetTest, SinkCountsEveryByteOfStreamedUploads) {
  auto& net = TestNet::get();
  net.reset();
  struct Case {
    const char* server;
    const char* tag;
    const char* curlArgs;
    bool chunked;
  };
  const Case cases[] = {
      {"h1", "chunked11", "-H 'Transfer-Encoding: chunked' --data-binary @-", true},
      {"h2", "stream2", "-T - -X POST", false},
      {"http", "length", "--data-binary @-", false},
  };
  const int size = 1234567;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto r = run("head -c " + std::to_string(size) + " /dev/zero | " +
                 curl(std::string(c.curlArgs) + " " + quoted(net.url(c.server, std::string("/sink?tag=") + c.tag))));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::to_string(size) + "\n");
  }
  auto uploads = net.stats()["uploads"];
  ASSERT_EQ(uploads.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].tag);
    EXPECT_EQ(uploads[i]["tag"], cases[i].tag);
    EXPECT_EQ(uploads[i]["bytes"], size);
    EXPECT_EQ(uploads[i]["chunked"], cases[i].chunked);
  }
}

// The bloated-queue stand-in: late only while a transfer runs the way it
// names, at once otherwise.
TEST(TestNetTest, BusyPingIsLateOnlyWhileItsWayIsBusy) {
  auto& net = TestNet::get();
  net.reset();
  const std::string ping = net.url("h1", "/busyping?add_ms=700&when=");
  auto timed = [&](const std::string& when) {
    auto r = run(curl("-o /dev/null -w '%{time_total}' " + quoted(ping + when)));
    EXPECT_EQ(r.exitCode, 0) << when;
    return std::atof(r.out.c_str()) * 1000;
  };
  EXPECT_LT(timed("up"), 500) << "idle";
  // An upload of 400 kB at 200 kB/s keeps the uplink busy for about 2 s.
  auto r = run("(head -c 400000 /dev/zero | " + curl("--limit-rate 200k --data-binary @- -o /dev/null " +
                                                      quoted(net.url("h1", "/sink"))) +
               " &) ; sleep 0.5; " + curl("-o /dev/null -w '%{time_total} ' " + quoted(ping + "up")) + "; " +
               curl("-o /dev/null -w '%{time_total}' " + quoted(ping + "down")));
  EXPECT_EQ(r.exitCode, 0);
  double up = 0, down = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &up, &down), 2) << r.out;
  EXPECT_GE(up * 1000, 700);
  EXPECT_LT(down * 1000, 500);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(timed("up"), 500) << "after the upload";
}

TEST(TestNetTest, BrokenAndSilentServersFailTheWayTheirNamesSay) {
  struct Case {
    const char* server;
    const char* path;
    int curlExit;  // 7 refused, 18 partial file, 28 timeout, 56 receive failure, 92 HTTP/2 stream error
  };
  const Case cases[] = {
      {"h1", "/reset", 56},        {"http", "/reset", 56},  {"h2", "/reset", 92},
      {"h1", "/close", 18},        {"h2", "/close", 18},    {"http", "/close", 18},
      {"h2", "/hang", 28},         {"tls_hang", "/ok", 28}, {"tcp_hang", "/ok", 28},
      {"h2", "/slowheaders/5000", 28}, {"closed", "/ok", 7},
  };
  TestNet& net = TestNet::get();  // started before the clock runs
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + c.path);
    // Only the rows that must time out get the short limit: on a busy machine
    // a reset or a close that came late would otherwise read as a timeout.
    const bool silent = c.curlExit == 28;
    const auto start = std::chrono::steady_clock::now();
    auto r = run(std::string("curl -s -o /dev/null --max-time ") + (silent ? "0.3" : "20") + " --cacert " +
                 quoted(net.caFile()) + " " + quoted(net.url(c.server, c.path)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, c.curlExit);
    if (silent) {
      EXPECT_LT(took, std::chrono::seconds(3));
    }
  }
}

TEST(TestNetTest, ScriptedAnswersComeInOrderAndTheLastRepeats) {
  auto& net = TestNet::get();
  net.reset();
  net.script({{"path", "/v1/ip/geo.json"},
              {"responses", {{{"status", 503}, {"body", "busy"}}, {{"body", {{"ip", "192.0.2.1"}}}}}}});
  const std::string cmd = curl("-w ' %{http_code}' " + quoted(net.url("h2", "/v1/ip/geo.json")));
  EXPECT_EQ(run(cmd).out, "busy 503");
  EXPECT_EQ(run(cmd).out, "{\"ip\":\"192.0.2.1\"} 200");
  EXPECT_EQ(run(cmd).out, "{\"ip\":\"192.0.2.1\"} 200");
  net.reset();
  const std::string unscripted = run(cmd).out;
  EXPECT_EQ(unscripted.substr(unscripted.size() - 4), " 404");
}

// The faults the whole-program matrix serves, seen by curl: a megabyte of
// headers, arrays nested a million deep, and a scripted body that trickles.
TEST(TestNetTest, MatrixFaultsArriveAsDescribed) {
  auto& net = TestNet::get();
  // -D counts the header bytes curl received before it gave up on them.
  auto big = run("curl -s --max-time 5 --cacert " + quoted(net.caFile()) + " -D - -o /dev/null " +
                 quoted(net.url("h1", "/bigheaders?kb=64")) + " | wc -c");
  EXPECT_GT(std::stol(big.out), 64 * 1000);
  auto deep = run(curl(quoted(net.url("h2", "/deepjson?depth=1000000"))) + " | wc -c");
  EXPECT_EQ(std::stol(deep.out), 2000000);
  net.reset();
  net.script({{"path", "/trickle"}, {"body", "0123456789"}, {"trickle_bps", 20}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(curl(quoted(net.url("h2", "/trickle")))).out, "0123456789");
  // One byte a slice, 20 slices a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  net.reset();
}

// A minimal DNS client: one question, returns the raw reply or nothing.
std::vector<unsigned char> dnsQuery(int port, const std::string& name, uint16_t type, bool tcp,
                                    int timeoutMs = 1000) {
  std::vector<unsigned char> q = {0x4a, 0x21, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<unsigned char>(dot - start));
    q.insert(q.end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  q.insert(q.end(), {0, static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type), 0, 1});

  int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<unsigned char> reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (tcp) q.insert(q.begin(), {static_cast<unsigned char>(q.size() >> 8), static_cast<unsigned char>(q.size())});
    ::send(fd, q.data(), q.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    unsigned char buf[1500];
    if (::poll(&p, 1, timeoutMs) == 1) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) reply.assign(buf + (tcp ? 2 : 0), buf + n);
    }
  }
  ::close(fd);
  return reply;
}

TEST(TestNetTest, DnsServersAnswerFromTheTableAndLogWhoAsked) {
  auto& net = TestNet::get();
  net.reset();
  struct Case {
    const char* server;
    const char* name;
    uint16_t type;
    bool tcp;
    int rcode;
    int answers;
    bool truncated;
    std::vector<unsigned char> lastBytes;  // tail of the reply: the last answer's data
  };
  const Case cases[] = {
      {"dns1", "a.qv.test", 1, false, 0, 1, false, {127, 0, 0, 1}},
      {"dns2", "B.QV.Test", 28, false, 0, 1, false, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"dns1", "unknown.example", 1, false, 3, 0, false, {}},
      {"dns2", "1.0.0.127.in-addr.arpa", 12, false, 0, 1, false, {4, 'h', 'o', 's', 't', 2, 'q', 'v', 4, 't', 'e', 's', 't', 0}},
      {"dns1", "v4.qv.test", 28, false, 0, 0, false, {}},
      {"dns2", "tc.qv.test", 1, false, 0, 0, true, {}},
      {"dns2", "tc.qv.test", 1, true, 0, 1, false, {127, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.name + (c.tcp ? " tcp" : " udp"));
    auto r = dnsQuery(net.port(c.server), c.name, c.type, c.tcp);
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(r[0], 0x4a);
    EXPECT_EQ(r[1], 0x21);
    EXPECT_TRUE(r[2] & 0x80) << "QR";
    EXPECT_EQ((r[2] & 0x02) != 0, c.truncated);
    EXPECT_EQ(r[3] & 0x0f, c.rcode);
    EXPECT_EQ(r[6] * 256 + r[7], c.answers);
    if (!c.lastBytes.empty()) {
      ASSERT_GE(r.size(), c.lastBytes.size());
      EXPECT_EQ(std::vector<unsigned char>(r.end() - c.lastBytes.size(), r.end()), c.lastBytes);
    }
  }
  EXPECT_TRUE(dnsQuery(net.port("dns1"), "drop.qv.test", 1, false, 300).empty());

  auto log = net.dnsLog();
  EXPECT_EQ(log["servers"]["dns1"]["total"], 4);
  EXPECT_EQ(log["servers"]["dns2"]["total"], 4);
  EXPECT_EQ(log["servers"]["dns2"]["names"]["b.qv.test"], 1);
  EXPECT_EQ(log["servers"]["dns2"]["tcp_connections"], 1);
  EXPECT_EQ(log["order"], nlohmann::json({"dns1", "dns2", "dns1", "dns2", "dns1", "dns2", "dns2", "dns1"}));
}

TEST(TestNetTest, ChildLeavesWhenItsOwnerGoesAway) {
  std::optional<TestNet> net(std::in_place);
  const pid_t pid = net->pid();
  const std::string dir = net->file("dir");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  const int status = net->stop();
  // Exit 0 is the stdin-EOF path; a signal or SIGKILL would show otherwise.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(std::filesystem::exists(dir));
  net.reset();  // the destructor after stop() is a no-op
}

}  // namespace
}  // namespace quorvel::test
