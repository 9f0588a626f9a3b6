// Stage 1 on loopback: 67 sites whose server takes a fixed time to answer,
// probed 8 at a time; prints the stage's time next to the servers' own
// (waves x answer time) and the probe's phase times next to the curl
// command line's timing of the same URL, and the CPU time the stage takes
// next to one curl process making the same 67 requests 8 at a time, each to
// a name of its own (so each on a new connection with its own handshake).
//   sites_bench [answer_ms]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_util.h"
#include "netaccess/http.h"
#include "netaccess/resolver.h"
#include "platform/platform.h"
#include "sites/probe.h"
#include "sites/run_sites.h"
#include "support/testnet.h"

using namespace quorvel;

using bench::cpuSeconds;

int main(int argc, char** argv) {
  int answerMs = argc > 1 ? std::atoi(argv[1]) : 100;
  httpGlobalInit();
  resolverGlobalInit();
  auto& net = test::TestNet::get();
  bench::trustTestCA(net.caFile());
  Config cfg;
  std::string url = net.url("h2", "/slowheaders/" + std::to_string(answerMs));
  for (int i = 0; i < 67; ++i) cfg.Sites.push_back(Target{"s" + std::to_string(i), "S", url, i < 40 ? "il" : "world"});
  auto t0 = Clock::now();
  double cpu0 = cpuSeconds(RUSAGE_SELF);
  auto results = runSites(Context::background(), cfg, nullptr);
  double stageCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
  double stage = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  int ok = 0;
  for (auto& r : results) ok += r.OK;
  double servers = ((67 + 7) / 8) * static_cast<double>(answerMs);
  std::printf("stage 1: 67 sites, %d ok, %.0f ms; servers' own time %.0f ms; overhead %.0f ms (%.1f ms per site)\n", ok,
              stage, servers, stage - servers, (stage - servers) / 67);

  // The same 67 requests from one curl process, 8 at a time.
  std::vector<std::string> cmd = {"curl", "-s", "--http2", "--cacert", net.caFile(), "--parallel",
                                  "--parallel-max", "8", "-w", "%{http_code}\n"};
  std::string port = std::to_string(net.port("h2"));
  for (int i = 0; i < 67; ++i) {
    std::string host = "s" + std::to_string(i) + ".qv.test";
    cmd.insert(cmd.end(), {"--resolve", host + ":" + port + ":127.0.0.1", "-o", "/dev/null",
                           "https://" + host + ":" + port + "/slowheaders/" + std::to_string(answerMs)});
  }
  double ccpu0 = cpuSeconds(RUSAGE_CHILDREN);
  auto c0 = Clock::now();
  auto run = platform::runCommand(cmd, std::chrono::seconds(60));
  double curlMs = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
  double curlCpu = cpuSeconds(RUSAGE_CHILDREN) - ccpu0;
  int curlOk = 0;
  for (size_t at = 0; (at = run.output.find("200", at)) != std::string::npos; at += 3) ++curlOk;
  std::printf("CPU time  stage 1 %.0f ms (%.2f ms per site); curl, 67 requests 8 at a time: %.0f ms "
              "(%.2f ms per request, %d ok, %.0f ms)\n",
              stageCpu * 1000, stageCpu * 1000 / 67, curlCpu * 1000, curlCpu * 1000 / 67, curlOk, curlMs);

  std::string plain = net.url("h2", "/ok");
  std::vector<double> tcp, tls, ttfb, total, cConnect, cTLS, cFirst, cTotal;
  for (int i = 0; i < 30; ++i) {
    SiteResult r = probeSite(Context::background(), cfg, "x", "x", plain, "il");
    tcp.push_back(r.TCPms);
    tls.push_back(r.TLSms);
    ttfb.push_back(r.TTFBms);
    total.push_back(r.TotalMs);
    auto c = bench::curlTiming(plain, net.caFile());
    if (c.ok) {
      cConnect.push_back(c.connect - c.namelookup);
      cTLS.push_back(c.appconnect - c.connect);
      cFirst.push_back(c.starttransfer);
      cTotal.push_back(c.total);
    }
  }
  std::printf("probe phases (median ms)  connect %.2f  tls %.2f  first byte %.2f  total %.2f\n", bench::median(tcp),
              bench::median(tls), bench::median(ttfb), bench::median(total));
  std::printf("curl phases  (median ms)  connect %.2f  tls %.2f  first byte %.2f  total %.2f\n",
              bench::median(cConnect), bench::median(cTLS), bench::median(cFirst), bench::median(cTotal));
  return 0;
}
