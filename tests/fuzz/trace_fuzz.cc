// The CDN trace's text: name=value lines, read for the address (both the
// whole answer and the IPv4-only reading) and the country.
#include "fuzz/fuzz_target.h"
#include "line/address.h"
#include "line/ranges.h"

FUZZ_TARGET(trace) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > 4096) text = text.substr(0, 4096);  // what fetchTrace keeps
  quorvel::NetInfo net;
  quorvel::applyTrace(text, net);
  // An "ip=" line names the source even when its value is empty.
  FUZZ_CHECK(!net.Source.empty() || net.IP.empty());
  FUZZ_CHECK(net.IP.size() <= text.size() && net.Country.size() <= text.size());
  std::string ip4 = quorvel::traceIPv4(text);
  FUZZ_CHECK(ip4.find(':') == std::string::npos);
  return 0;
}
