// Helpers shared by the loopback benchmarks: the test CA installed, and the
// curl command line's own timing of a URL for comparison, CPU time.
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

void trustTestCA(const std::string& caFile);

// curl's -w timings of one GET, in milliseconds: lookup, connect, TLS done,
// first byte, total (all from curl's start, as curl reports them), plus the
// wall time of the whole command (process start included).
struct CurlTiming {
  bool ok = false;
  double namelookup = 0, connect = 0, appconnect = 0, starttransfer = 0, total = 0, wallMs = 0;
};
CurlTiming curlTiming(const std::string& url, const std::string& caFile);

double median(std::vector<double> v);

// User plus system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
double cpuSeconds(int who);

}  // namespace quorvel::bench
