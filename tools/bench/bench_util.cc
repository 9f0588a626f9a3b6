/*
 * Helpers for benchmarks: they install a test CA as the trusted pool, time a fetch made by the
 * curl command, and reduce measurements to a median or to CPU seconds.
 */
#include "bench/bench_util.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "netaccess/netenv.h"
#include "netaccess/tls.h"
#include "platform/platform.h"

namespace quorvel::bench {

void trustTestCA(const std::string& caFile) {
  std::string pem;
  platform::readFile(caFile, pem);
  int n = 0;
  netenv::setTrustedPool(tls::certificatePool(pem, n));
}

// On a failed start, a nonzero exit or fewer than five numbers, ok keeps its default and only
// wallMs is filled. wallMs includes starting the process; curl's own times are cumulative seconds,
// turned into milliseconds.
CurlTiming curlTiming(const std::string& url, const std::string& caFile) {
  CurlTiming t;
  auto t0 = std::chrono::steady_clock::now();
  auto r = platform::runCommand({"curl", "-s", "-o", "/dev/null", "--http2", "--cacert", caFile, "-w",
                                 "%{time_namelookup} %{time_connect} %{time_appconnect} %{time_starttransfer} "
                                 "%{time_total}",
                                 url},
                                std::chrono::seconds(20));
  t.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r.started || r.exitCode != 0) return t;
  double v[5] = {};
  if (std::sscanf(r.output.c_str(), "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) return t;
  t.ok = true;
  t.namelookup = v[0] * 1000;
  t.connect = v[1] * 1000;
  t.appconnect = v[2] * 1000;
  t.starttransfer = v[3] * 1000;
  t.total = v[4] * 1000;
  return t;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the middle two: 1, 2, 3, 4 gives 3.
  return v[v.size() / 2];
}

// User plus system time. With RUSAGE_CHILDREN, only children already waited for count.
double cpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace quorvel::bench
