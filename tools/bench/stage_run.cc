// Runs one bandwidth stage once against a given endpoint and prints its
// figure with the CPU it took, as one JSON line. The emulated-line lab uses
// it to repeat a stage many times without the whole program's other stages.
//
//   build/tools/stage_run [-cafile PEM] [-dns IP] up|down|real URL
//   build/tools/stage_run [-dns IP] dns PUBLIC_IP
//   build/tools/stage_run [-cafile PEM] [-dns IP] first URL
//
// up: the upload stage (3 streams); down: the download stage's first
// attempt (4 streams); real: one real download of URL; dns: the DNS check
// as a run makes it, judged against the line's public address PUBLIC_IP,
// printed as the record's "dns" key with the time it took; first: one GET on
// a new connection within 2 s, as the latency stage's first warm-up makes it,
// with its phase times, so that what a lossy line does to it can be counted.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "line/dns_check.h"
#include "netaccess/http.h"
#include "netaccess/netenv.h"
#include "netaccess/resolver.h"
#include "netaccess/tls.h"
#include "platform/platform.h"
#include "result/json_writer.h"
#include "speed/download.h"
#include "speed/latency.h"
#include "speed/real_download.h"
#include "speed/upload.h"
#include "targets/config.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: stage_run [-cafile PEM] [-dns IP] up|down|real|first URL | dns PUBLIC_IP\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cafile, dns;
  size_t i = 0;
  for (; i + 1 < args.size() && args[i][0] == '-'; i += 2) {
    if (args[i] == "-cafile") cafile = args[i + 1];
    else if (args[i] == "-dns") dns = args[i + 1];
    else return usage();
  }
  if (args.size() - i != 2) return usage();
  const std::string stage = args[i], url = args[i + 1];

  quorvel::httpGlobalInit();
  if (!dns.empty()) quorvel::useDNS({dns});
  if (!cafile.empty()) {
    std::string pem;
    int count = 0;
    if (!quorvel::platform::readFile(cafile, pem)) {
      std::fprintf(stderr, "cannot read %s\n", cafile.c_str());
      return 1;
    }
    quorvel::netenv::setTrustedPool(quorvel::tls::certificatePool(pem, count));
  }

  auto ctx = quorvel::Context::background();
  if (stage == "dns") {
    auto t0 = std::chrono::steady_clock::now();
    quorvel::DnsCheck check = quorvel::checkLineDNS(ctx.withTimeout(quorvel::kDnsCheckBudget));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    quorvel::Result r;
    r.Dns = quorvel::dnsResult(check, url, url.find(':') == std::string::npos ? url : "");
    std::string json = quorvel::toJSON(r);
    auto at = json.find(",\"dns\":");
    std::printf("{\"ms\":%.0f%s\n", ms, at == std::string::npos ? "}" : json.substr(at).c_str());
    return 0;
  }
  if (stage == "first") {
    quorvel::Transport tr = quorvel::newTransport();
    int64_t ns = 0;
    quorvel::Outcome out = quorvel::timedExchange(tr, ctx.withTimeout(quorvel::kLatencyRequestBudget), url, ns);
    // A phase the request never reached stays -1, as the transport gives it.
    auto ms = [](int64_t v) { return v < 0 ? -1.0 : quorvel::msFromNanos(v); };
    std::string err;
    quorvel::appendJSONString(err, out.sendErr);
    std::printf("{\"stage\":\"first\",\"ok\":%s,\"ms\":%.1f,\"dns_ms\":%.1f,\"tcp_ms\":%.1f,\"tls_ms\":%.1f,"
                "\"ttfb_ms\":%.1f,\"err\":%s}\n",
                out.gotResponse ? "true" : "false", ms(ns), ms(out.timing.dnsNs), ms(out.timing.tcpNs),
                ms(out.timing.tlsNs), ms(out.timing.ttfbNs), err.c_str());
    return out.gotResponse ? 0 : 1;
  }
  double cpu0 = quorvel::bench::cpuSeconds(RUSAGE_SELF);
  double mbps = 0;
  int64_t bytes = 0;
  bool ok = false;
  // TCP's counters of the bandwidth stages, as the record's "tcp" key.
  quorvel::Result tcpRecord;
  tcpRecord.Tcp = quorvel::TcpResults{};
  if (stage == "up") {
    auto r = quorvel::measureUp(ctx, {url});
    mbps = r.Mbps, bytes = r.Bytes, ok = r.OK;
    tcpRecord.Tcp->Up = r.Tcp;
  } else if (stage == "down") {
    auto [r, good] = quorvel::downAttempt(ctx, url, 4, quorvel::kDownFirstBudget);
    mbps = r.Mbps, bytes = r.Bytes, ok = good;
    tcpRecord.Tcp->Down = r.Tcp;
  } else if (stage == "real") {
    quorvel::Config cfg;
    auto r = quorvel::realDownload(ctx, cfg, "bench", "bench", url, "intl");
    mbps = r.Mbps, bytes = r.Bytes, ok = r.OK;
  } else {
    return usage();
  }
  double cpu = quorvel::bench::cpuSeconds(RUSAGE_SELF) - cpu0;
  std::string json = quorvel::toJSON(tcpRecord);
  auto at = json.find(",\"tcp\":");
  std::string tcp = stage == "real" || at == std::string::npos ? "}" : json.substr(at);
  std::printf("{\"stage\":\"%s\",\"ok\":%s,\"mbps\":%.3f,\"bytes\":%lld,\"cpu_s\":%.3f,\"cpu_s_per_gb\":%.3f%s\n",
              stage.c_str(), ok ? "true" : "false", mbps, static_cast<long long>(bytes), cpu,
              bytes > 0 ? cpu / (static_cast<double>(bytes) / 1e9) : 0.0, tcp.c_str());
  return ok ? 0 : 1;
}
