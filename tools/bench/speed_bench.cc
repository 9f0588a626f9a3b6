// Loopback benchmark of the bandwidth stages: the 4-stream download and the
// 3-stream upload against the scripted test servers, next to the curl
// command line moving data to and from the same servers in as many parallel
// processes, with the CPU time each side spends per gigabyte moved.
//
//   build/tools/speed_bench [seconds] [only]
//
// seconds: the first attempt's budget (default 6); only: run just the cases
// whose name contains it (down-h2, down-h1, down-http, real-h2, up-h2,
// up-h1), for a profiler; QUORVEL_BENCH_CURL=0 leaves curl out.
//
// Every figure is an average over its whole run, so the two sides are
// measured alike; the stage's own reported rate (after its warm-up point for
// the download, its chosen rate for the upload) is printed beside it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "netaccess/http.h"
#include "netaccess/netenv.h"
#include "netaccess/tls.h"
#include "platform/platform.h"
#include "speed/download.h"
#include "speed/real_download.h"
#include "speed/upload.h"
#include "targets/config.h"
#include "support/testnet.h"

namespace {

using quorvel::Clock;
using quorvel::bench::cpuSeconds;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Run {
  double secs = 0;
  double bytes = 0;
  double cpu = 0;
  void print(const char* who, const char* extra = "") const {
    double mbps = secs > 0 ? 8 * bytes / secs / 1e6 : 0;
    double cpuPerGB = bytes > 0 ? cpu / (bytes / 1e9) : 0;
    std::printf("  %-26s %9.1f Mbps avg  %7.1f MB in %5.2f s  CPU %6.2f s/GB%s\n", who, mbps, bytes / 1e6, secs,
                cpuPerGB, extra);
  }
};

// Starts `n` curl processes side by side and sums the byte counts they print.
Run curlRun(int n, const std::string& cmd) {
  Run r;
  if (const char* v = std::getenv("QUORVEL_BENCH_CURL"); v && std::string(v) == "0") return r;
  double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  std::vector<FILE*> procs;
  for (int i = 0; i < n; ++i)
    if (FILE* f = ::popen(cmd.c_str(), "r")) procs.push_back(f);
  for (FILE* f : procs) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) r.bytes += std::atof(buf);
    ::pclose(f);
  }
  r.secs = secondsSince(start);
  r.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
  return r;
}

void benchDownload(quorvel::test::TestNet& net, const char* server, const char* curlProto, double budget) {
  std::printf("download, 4 streams, %s (%s):\n", server, curlProto);
  std::string url = net.url(server, "/endless");
  double cpu0 = cpuSeconds(RUSAGE_SELF);
  auto start = Clock::now();
  auto [rec, ok] = quorvel::downAttempt(quorvel::Context::background(), url, 4,
                                        std::chrono::milliseconds(static_cast<int64_t>(budget * 1000)));
  Run ours{secondsSince(start), static_cast<double>(rec.Bytes), cpuSeconds(RUSAGE_SELF) - cpu0};
  char extra[96];
  std::snprintf(extra, sizeof extra, "  (stage reports %.2f Mbps%s)", rec.Mbps, ok ? "" : ", failed");
  ours.print("downAttempt", extra);

  char maxTime[32];
  std::snprintf(maxTime, sizeof maxTime, "%.1f", budget);
  std::string cmd = "curl -s -o /dev/null " + std::string(curlProto) + " --cacert '" + net.caFile() +
                    "' --max-time " + maxTime + " -w '%{size_download}\\n' '" + url + "'";
  curlRun(4, cmd).print("curl x4");
}

void benchRealDownload(quorvel::test::TestNet& net) {
  std::printf("real download, 1 stream, h2 (--http2):\n");
  std::string url = net.url("h2", "/endless");
  quorvel::Config cfg;
  double cpu0 = cpuSeconds(RUSAGE_SELF);
  auto start = Clock::now();
  quorvel::DLResult rec = quorvel::realDownload(quorvel::Context::background(), cfg, "bench", "bench", url, "intl");
  Run ours{secondsSince(start), static_cast<double>(rec.Bytes), cpuSeconds(RUSAGE_SELF) - cpu0};
  char extra[96];
  std::snprintf(extra, sizeof extra, "  (stage reports %.2f Mbps%s)", rec.Mbps, rec.OK ? "" : ", failed");
  ours.print("realDownload", extra);
  std::string cmd = "curl -s -o /dev/null --http2 --cacert '" + net.caFile() +
                    "' --max-time 5.5 -w '%{size_download}\\n' '" + url + "'";
  curlRun(1, cmd).print("curl x1");
}

void benchUpload(quorvel::test::TestNet& net, const char* server, const char* curlProto) {
  std::printf("upload, 3 streams, %s (%s):\n", server, curlProto);
  std::string url = net.url(server, "/sink");
  double cpu0 = cpuSeconds(RUSAGE_SELF);
  auto start = Clock::now();
  quorvel::BWResult rec = quorvel::measureUp(quorvel::Context::background(), {url});
  Run ours{secondsSince(start), static_cast<double>(rec.Bytes), cpuSeconds(RUSAGE_SELF) - cpu0};
  char extra[96];
  std::snprintf(extra, sizeof extra, "  (stage reports %.2f Mbps%s)", rec.Mbps, rec.OK ? "" : ", failed");
  ours.print("measureUp", extra);

  // The same 4.5 s sending window; curl streams stdin as a chunked POST.
  std::string cmd = "curl -s -o /dev/null " + std::string(curlProto) + " --cacert '" + net.caFile() +
                    "' --max-time 4.5 -X POST -T - -H 'Content-Type: application/octet-stream' "
                    "-w '%{size_upload}\\n' '" + url + "' < /dev/zero";
  curlRun(3, cmd).print("curl x3");
}

}  // namespace

int main(int argc, char** argv) {
  double budget = argc > 1 ? std::atof(argv[1]) : 6.0;
  if (budget <= 1.5) budget = 6.0;
  quorvel::httpGlobalInit();
  auto& net = quorvel::test::TestNet::get();
  std::string pem;
  if (!quorvel::platform::readFile(net.caFile(), pem)) {
    std::fprintf(stderr, "cannot read %s\n", net.caFile().c_str());
    return 1;
  }
  int count = 0;
  quorvel::netenv::setTrustedPool(quorvel::tls::certificatePool(pem, count));

  std::string only = argc > 2 ? argv[2] : "";
  auto wanted = [&](const std::string& name) { return name.find(only) != std::string::npos; };
  if (wanted("down-h2")) benchDownload(net, "h2", "--http2", budget);
  if (wanted("down-h1")) benchDownload(net, "h1", "--http1.1", budget);
  if (wanted("down-http")) benchDownload(net, "http", "--http1.1", budget);
  if (wanted("real-h2")) benchRealDownload(net);
  if (wanted("up-h2")) benchUpload(net, "h2", "--http2");
  if (wanted("up-h1")) benchUpload(net, "h1", "--http1.1");
  return 0;
}
