// The result record of one run: every figure the stages measure, in the shape
// the report page reads. Plain values, copied in by the run sequence; nothing
// here is shared between threads.
//
// Units: durations in milliseconds rounded to one decimal, rates in megabits
// (10^6 bits) per second and seconds rounded to two decimals, halves away
// from zero (see roundTo). Elapsed times come from a monotonic clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A list that can also be absent: the JSON text tells null (absent) from [].
template <typename T>
using OptList = std::optional<std::vector<T>>;

struct FilterInfo {
  bool Detected = false;
  std::string Name;    // known filter's display name; "" when found by the share rule
  std::string Issuer;  // the issuer text the verdict rests on
};

struct EnvInfo {
  std::string OS;
  std::string Host;
  std::string Proxy;  // host or host:port
  FilterInfo Filter;
};

struct NetInfo {
  std::string IP;
  std::string IP4;
  int64_t ASN = 0;
  std::string Org;
  std::string Country;
  std::string PTR;
  std::string Whois;
  std::string Local;
  bool NetFree = false;
  std::string NetFreeISP;
  std::string Carrier;
  std::string Source;
};

// One website probe. The phase times are those of the first connection the
// probe opened (the first hop of a redirect chain, or the proxy); 0 means the
// phase was not seen from start to end. TotalMs runs from just before sending
// to the end of the body read or the failure.
struct SiteResult {
  std::string ID, Name, URL, Group;
  bool OK = false;       // a response arrived, any status
  bool Blocked = false;  // recognised as a filter's block page
  int64_t Status = 0;
  double DNSms = 0, TCPms = 0, TLSms = 0, TTFBms = 0, TotalMs = 0;
  int64_t Bytes = 0;
  std::string Issuer;  // omitted from JSON when empty
  std::string Err;     // omitted from JSON when empty
  // Never written with the site: when Err is "tls-cert", the certificate the
  // server presented (Issuer stays empty, as for every failure), read for
  // the run's TLSUntrusted.
  bool PresentedSeen = false;
  std::string PresentedIssuer;
  bool PresentedNamesHost = false;
};

// Secure sites that failed verifying the server's certificate, and what
// they presented: a filter that re-signs every site but whose root is not
// installed shows here as one issuer on most of them.
struct UntrustedTLS {
  std::string Issuer;    // most frequent issuer among failures whose certificate names the site's host
  int64_t Sites = 0;     // how many of those failures carried it
  int64_t Of = 0;        // secure (https) sites in the run, failed or not
  int64_t OtherName = 0; // failures whose certificate names another host (a login portal's, say)
  int64_t Failed = 0;    // not written: sites that failed verification; none makes the key null
};

struct LatencyResult {
  bool OK = false;
  std::string URL;
  OptList<double> Samples;  // absent only when no endpoint was configured
  double MedianMs = 0;
  double JitterMs = 0;
  int64_t Lost = 0;
};

struct BWResult {
  bool OK = false;
  double Mbps = 0;
  int64_t Bytes = 0;
  int64_t Streams = 0;
  std::string URL;
  std::string Err;  // omitted from JSON when empty
};

struct BandwidthResults {
  BWResult Down;
  BWResult Up;
};

// Latency while stages 3 and 4 move their bulk data, probed on a connection
// of its own; each direction is filled like the idle latency, accepted from 5
// samples on.
struct LoadedResults {
  LatencyResult Down;
  LatencyResult Up;
};

struct DLResult {
  std::string ID, Name, URL, Group;
  bool OK = false;
  bool Blocked = false;
  int64_t Status = 0;
  double TTFBms = 0;
  double Mbps = 0;
  int64_t Bytes = 0;
  double Secs = 0;
  bool Completed = false;
  std::string Err;  // omitted from JSON when empty
};

struct Result {
  std::string Version;
  std::string Mode;
  std::string Started;  // local RFC 3339, whole seconds, numeric offset or Z
  double DurationS = 0;
  EnvInfo Env;
  NetInfo Net;
  std::vector<SiteResult> Sites;
  LatencyResult Latency;
  BandwidthResults Bandwidth;
  OptList<DLResult> Downloads;  // absent when there are no download targets
  // An addition to the record, written after every other key; a record that
  // never measured it (older runs, tools) leaves the key out.
  std::optional<LoadedResults> Loaded;
  // An addition written after Loaded, when stage 1 looked (absent in older
  // runs and tools); null when no site failed verifying its certificate.
  // Tells where the user is (the issuer names the filtering service), so
  // the history copy leaves it out.
  std::optional<UntrustedTLS> TLSUntrusted;
};

// Rounds half away from zero to the given number of decimals (1 or 2 in this
// record). Multiplying first keeps 12.25 -> 12.3 as the record wants.
double roundTo(double value, int decimals);

// Milliseconds with one decimal from a nanosecond count.
double msFromNanos(int64_t nanos);

// Seconds as whole seconds plus the remaining nanoseconds / 1e9.
double secondsFromNanos(int64_t nanos);

}  // namespace quorvel
