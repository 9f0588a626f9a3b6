// Per-request cost of the client profile on loopback: newTransport plus one
// GET (fresh connection, TLS, HTTP/2), next to the curl command line's time
// for the same request. Prints medians over N runs.
//   http_bench [N]
#include <cstdio>
#include <cstdlib>

#include "bench/bench_util.h"
#include "netaccess/http.h"
#include "netaccess/resolver.h"
#include "support/testnet.h"

using namespace quorvel;

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100;
  httpGlobalInit();
  resolverGlobalInit();
  auto& net = test::TestNet::get();
  bench::trustTestCA(net.caFile());
  for (const char* server : {"h2", "h1", "http"}) {
    std::string url = net.url(server, "/ok");
    std::vector<double> ours, curlTotal, curlWall;
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      Transport t = newTransport();
      auto req = newRequest(Context::background().withTimeout(std::chrono::seconds(5)), "GET", url, nullptr, nullptr);
      Outcome o = t.send(*req, Handlers{nullptr, [](const char*, size_t) { return true; }});
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!o.bodyEnded) std::fprintf(stderr, "request failed: %s%s\n", o.sendErr.c_str(), o.bodyErr.c_str());
      if (i < n / 4 + 1) {
        auto c = bench::curlTiming(url, net.caFile());
        if (c.ok) {
          curlTotal.push_back(c.total);
          curlWall.push_back(c.wallMs);
        }
      }
    }
    std::printf("%-5s newTransport+GET median %6.2f ms | curl -w time_total median %6.2f ms, whole curl command %6.2f ms\n",
                server, bench::median(ours), bench::median(curlTotal), bench::median(curlWall));
  }
  return 0;
}
