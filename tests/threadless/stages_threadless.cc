// Every stage that works beside its caller, on a machine that gives no
// thread at all: this program's startThread takes the library's place (see
// platform/task_group.h), so every start a stage makes fails as it does when
// the system is out of threads or memory. Each stage must still end within
// its budget and return its record: the work done on the caller where it
// can be, else a record that says what was not measured.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/run.h"

#include "line/dns_check.h"
#include "line/identify.h"
#include "line/ipv6.h"
#include "line/reach.h"
#include "netaccess/resolver.h"
#include "platform/loopback.h"
#include "platform/platform.h"
#include "platform/task_group.h"
#include "sites/run_sites.h"
#include "speed/ceiling.h"
#include "speed/download.h"
#include "speed/loaded.h"
#include "speed/real_download.h"
#include "speed/upload.h"
#include "support/net_fixture.h"

namespace quorvel::platform {

// The callable is unnamed and never run. This is the error std::thread's own constructor reports
// when the system cannot create a thread, so a stage meets the same std::system_error it would in
// a real shortage.
std::thread startThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace quorvel::platform

namespace quorvel {
namespace {

using test::NetTest;

// Fixture that points the stages' outside services at the test servers through environment
// variables. The child of the whole-run test does not use this fixture: it gets the same addresses
// by inheriting the environment.
class Threadless : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The initializer of a function-local static runs once per process, so the DNS servers are set
    // by the first test's SetUp, after NetTest::SetUp.
    static bool once = [] {
      // Every name the stages use is a loopback or qv.test name the test DNS knows.
      useDNSServers({{"127.0.0.1", test::TestNet::get().port("dns1")}});
      return true;
    }();
    (void)once;
    net().reset();
    // All six services share this one base address, so only the path of a request tells which of
    // them was asked.
    const std::string base = net().url("http", "");
    const char* services[] = {"QUORVEL_GEOJS_URL", "QUORVEL_IPINFO_URL", "QUORVEL_TRACE_URL",
                              "QUORVEL_RIPESTAT_URL", "QUORVEL_NETFREE_URL", "QUORVEL_NETFREE_GEO_URL"};
    for (const char* v : services) ::setenv(v, base.c_str(), 1);
    ::setenv("QUORVEL_REACH_GATEWAY", "127.0.0.1", 1);
    ::setenv("QUORVEL_REACH_IP_URL", net().url("h2", "/cdn-cgi/trace", "127.0.0.1").c_str(), 1);
    ::setenv("QUORVEL_PORTAL_URL", net().url("http", "/generate_204", "check.qv.test").c_str(), 1);
    ::setenv("QUORVEL_TRACE_IP_URLS", (net().url("http", "", "127.0.0.1") + "," +
                                       "http://[::1]:" + std::to_string(net().port("closed"))).c_str(), 1);
  }
  // Requests the test servers counted for this path; proof that a stage went out when its record
  // is not examined.
  int64_t served(const char* path) { return requests(net().stats(), path); }
};

// Shows that the replacement above is in effect, without which the other tests would prove
// nothing. run falls back to the caller's thread, while runBeside refuses and leaves the choice to
// its caller. ranHere is read without waiting for the group, which holds only because run finished
// the work before it returned.
TEST_F(Threadless, NoThreadIsEverStarted) {
  platform::TaskGroup g;
  bool ranHere = false;
  g.run([&] { ranHere = true; });
  EXPECT_TRUE(ranHere);
  EXPECT_FALSE(g.runBeside([] {}));
}

// Each stage, its budget, and what its record must show when it had to do
// without threads.
TEST_F(Threadless, EveryStageEndsWithinItsBudgetWithItsRecord) {
  // The budget is not handed to the stage, only compared with the time runAndCheck took. An ASSERT
  // inside a lambda leaves just that lambda, so the time check and the remaining stages still run.
  struct Case {
    const char* stage;
    std::chrono::milliseconds budget;
    std::function<void()> runAndCheck;
  } cases[] = {
      {"sites: each probed here in turn", kSitesBudget,
       [&] {
         Config cfg;
         for (int i = 0; i < 3; ++i)
           cfg.Sites.push_back(Target{"s" + std::to_string(i), "S", net().url("h2", "/ok"), "il"});
         // Needs no lock, as the callbacks come on this thread. Three sites probed in turn must
         // report 1, 2, 3.
         std::vector<int> progress;
         auto r = runSites(Context::background(), cfg, [&](int done, int) { progress.push_back(done); });
         ASSERT_EQ(r.size(), 3u);
         for (const auto& s : r) EXPECT_TRUE(s.OK) << s.ID << " " << s.Err;
         EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
       }},
      {"resolver check: each server asked here in turn", kDnsCheckBudget,
       [&] {
         // Two servers on one address, told apart by port alone. Both must have been asked, so the
         // first may not use up the budget they share.
         std::vector<DnsServerPlan> plan = {{"127.0.0.1", net().port("dns1"), true, PublicDns::None},
                                            {"127.0.0.1", net().port("dns2"), true, PublicDns::None}};
         DnsNames names{{"v4.qv.test", "qv.test", "v4.qv.test"}, "zone.qv.test"};
         DnsCheck c = checkDNS(Context::background().withTimeout(kDnsCheckBudget), plan, names);
         ASSERT_EQ(c.servers.size(), 2u);
         for (const auto& s : c.servers) {
           EXPECT_GT(s.asked, 0) << s.figures.Addr;
           EXPECT_TRUE(s.figures.CachedMs.has_value()) << s.figures.Addr;
         }
       }},
      {"identification: the services asked here", std::chrono::seconds(15),
       [&] {
         // The contents of n are not checked; the request count is what shows that the work ran.
         NetInfo n;
         identifyLine(Context::background(), n);
         EXPECT_GT(served("/v1/ip/geo.json"), 0) << "the address chain was never run";
       }},
      {"IPv6 check: the two families one after the other", 2 * kIPv6ProbeTimeout,
       [&] {
         // One family after the other can take two full timeouts, hence the doubled budget. The
         // failure of the IPv6 probe must not cost the IPv4 figure.
         IPv6Info info = checkIPv6(Context::background());
         EXPECT_TRUE(info.V4ms.has_value());
         EXPECT_FALSE(info.V6ms.has_value()) << "the IPv6 probe goes to a closed port";
       }},
      {"reach check: its tasks here in turn", kReachBudget,
       [&] {
         // An empty Config is enough, because SetUp names the gateway and the address to reach.
         // The ip= line in the answer holds the loopback address the request came from.
         ReachOutcome o = checkReach(Context::background(), Config{});
         EXPECT_TRUE(o.info.IPOk);
         EXPECT_NE(o.ipAnswer.find("ip=127.0.0.1"), std::string::npos) << o.ipAnswer;
         EXPECT_TRUE(o.info.GatewayMs.has_value());
       }},
      {"download: no stream, said at once", std::chrono::seconds(1),
       [&] {
         LoadedProbe probe(Context::background(), net().url("h1", "/lat"));
         BWResult r = measureDown(Context::background(), {net().url("h2", "/endless"), net().url("h1", "/endless")},
                                  &probe);
         EXPECT_FALSE(r.OK);
         EXPECT_EQ(r.Err, "no thread");
         // The failed download is passed in as r.OK, so the probe blames the missing load and not
         // its own missing thread.
         EXPECT_EQ(probe.result(r.OK).Err, "no load");
       }},
      {"upload: no stream, said at once", std::chrono::seconds(2),
       [&] {
         BWResult r = measureUp(Context::background(), {net().url("h2", "/sink")});
         EXPECT_FALSE(r.OK);
         EXPECT_EQ(r.Err, "no thread");
       }},
      {"latency under load: no probe, said so, not an endpoint that never answered", std::chrono::seconds(2),
       [&] {
         LoadedProbe probe(Context::background(), net().url("h1", "/lat"));
         // The order matters: prepare, begin, a stretch of time to sample in, finish, then result.
         // Passing true to result says that the load did run, which leaves the missing thread as
         // the reason to report.
         probe.prepare(Clock::now() + std::chrono::seconds(1));
         probe.begin(Clock::now());
         Context::background().sleepFor(std::chrono::milliseconds(300));
         probe.finish();
         LoadedWay w = probe.result(true);
         EXPECT_FALSE(w.OK);
         EXPECT_EQ(w.Err, "no thread");
       }},
      {"real download: read to its end without the cut timer", kDownloadBudget,
       [&] {
         Config cfg;
         // The number in the path is the length of the body, so 300000 bytes together with
         // Completed means that nothing was cut off.
         DLResult r = realDownload(Context::background(), cfg, "f", "F", net().url("h2", "/bytes/300000"), "world");
         EXPECT_TRUE(r.OK) << r.Err;
         EXPECT_TRUE(r.Completed);
         EXPECT_EQ(r.Bytes, 300000);
       }},
      {"local ceiling: no figure without its feeder", std::chrono::seconds(1),
       [&] {
         // The result must be empty, not a rate of zero, and localCeiling must pass that on as a
         // missing figure.
         EXPECT_FALSE(platform::loopbackTransfer(std::string(16384, 'x'), std::chrono::milliseconds(300), 1 << 20,
                                                 [](std::string_view) { return true; }));
         LocalCeiling lc = localCeiling();
         EXPECT_FALSE(lc.mbps.has_value());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    net().reset();
    // Taken after the reset, so that only the stage is timed. A stage with a budget of 1 s must
    // end within 1000 + 1500 = 2500 ms.
    auto start = Clock::now();
    c.runAndCheck();
    // Slack for a busy machine; a hang or a wait for a thread that never came
    // would go far past it.
    EXPECT_LT(test::msSince(start), static_cast<double>(c.budget.count()) + 1500);
  }
}

namespace fs = std::filesystem;

// The whole program in a child: a copy of this test program, beside its own
// targets, runs only the test below. Its record must hold every part, the
// resolver check's above all, which no thread was there to run beside.
TEST_F(Threadless, TheWholeRunGivesItsRecordAndSaysWhatItCouldNotMeasure) {
  // The process id keeps runs at the same time apart; a folder left by an earlier process with the
  // same id is removed first.
  const fs::path dir = fs::temp_directory_path() / ("qv-threadless-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  // The copy is this same binary, so the child's startThread fails too.
  fs::copy_file("/proc/self/exe", dir / "threadless");
  fs::permissions(dir / "threadless", fs::perms::owner_all);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the child starts.
  std::ofstream(dir / "targets.json") << nlohmann::json{
      {"sites", {{{"id", "ok"}, {"name", "ok"}, {"url", net().url("h2", "/ok")}, {"group", "il"}},
                 {{"id", "ok1"}, {"name", "ok1"}, {"url", net().url("h1", "/ok")}, {"group", "world"}}}},
      {"downloads", {{{"id", "file"}, {"name", "f"}, {"url", net().url("h2", "/bytes/100000")}, {"group", "world"}}}},
      {"bandwidth",
       {{"ping", {net().url("h2", "/ok")}},
        {"down", {net().url("h2", "/endless")}},
        {"up", {net().url("h2", "/sink")}}}},
  }.dump();
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  ::setenv("QUORVEL_PUBLIC_DNS", ("cloudflare=127.0.0.2:" + std::to_string(net().port("dns3")) +
                                  ",google=" + net().dnsAddress("dns2") + ",quad9=" + net().dnsAddress("dns1"))
                                     .c_str(), 1);
  ::setenv("QUORVEL_THREADLESS_ARGS_OUT", (dir / "out").c_str(), 1);
  ::setenv("QUORVEL_THREADLESS_ARGS_CA", net().caFile().c_str(), 1);
  auto start = Clock::now();
  // The limit is twice the 60 s checked below, so a run that is merely slow can still end and show
  // its output.
  auto r = platform::runCommand({(dir / "threadless").string(), "--gtest_filter=ThreadlessChild.Run"},
                                std::chrono::seconds(120));
  const double ms = test::msSince(start);
  // Unset before the first ASSERT, which would return from the test on failure. With the OUT
  // variable still set, ThreadlessChild.Run would do a whole run in this process instead of
  // skipping.
  for (const char* v :
       {"XDG_STATE_HOME", "QUORVEL_PUBLIC_DNS", "QUORVEL_THREADLESS_ARGS_OUT", "QUORVEL_THREADLESS_ARGS_CA"})
    ::unsetenv(v);
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_LT(ms, 60000) << r.output;
  EXPECT_NE(r.output.find("\nDone in "), std::string::npos) << r.output;

  nlohmann::json rec;
  // With no JSON file in the folder, rec stays null and the is_object check fails.
  for (auto& e : fs::directory_iterator(dir / "out"))
    if (e.path().extension() == ".json") rec = nlohmann::json::parse(std::ifstream(e.path()));
  // The record is in memory by now, so the folder can go before the checks that may end the test.
  fs::remove_all(dir);
  ASSERT_TRUE(rec.is_object()) << r.output;
  for (const auto& s : rec["sites"]) EXPECT_TRUE(s["ok"].get<bool>()) << s.dump();
  ASSERT_TRUE(rec.contains("dns")) << "the resolver check was skipped";
  int answered = 0;
  // Adds 1 for each server that has a cached time; a null counts as no answer.
  for (const auto& s : rec["dns"]["servers"]) answered += !s["cached_ms"].is_null();
  EXPECT_GE(answered, 3) << rec["dns"].dump();
  EXPECT_TRUE(rec["reach"]["ip_ok"].get<bool>()) << rec["reach"].dump();
  // The same reasons as in the single stages: neither direction had a stream, so latency under
  // load had no load to measure.
  EXPECT_EQ(rec["bandwidth"]["down"]["err"], "no thread");
  EXPECT_EQ(rec["bandwidth"]["up"]["err"], "no thread");
  EXPECT_EQ(rec["loaded"]["down"]["err"], "no load");
  EXPECT_TRUE(rec["latency"]["ok"].get<bool>()) << rec["latency"].dump();
  EXPECT_TRUE(rec["downloads"][0]["ok"].get<bool>()) << rec["downloads"].dump();
}

// Only in the child that the test above starts.
TEST(ThreadlessChild, Run) {
  // The variable is the switch: in an ordinary run it is unset and the test skips.
  const std::string out = platform::getEnv("QUORVEL_THREADLESS_ARGS_OUT");
  if (out.empty()) GTEST_SKIP() << "run by TheWholeRunGivesItsRecordAndSaysWhatItCouldNotMeasure";
  int code = runProgram("quorvel", {"-noopen", "-json", "-out", out, "-cafile",
                                    platform::getEnv("QUORVEL_THREADLESS_ARGS_CA"), "-dns", "127.0.0.1"});
  // A failure here makes the child exit with a code other than 0, which the parent checks. A
  // skipped test exits with 0 as well, so the parent also looks for the closing line and the
  // record.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quorvel
