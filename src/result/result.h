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
  std::string Err;     // a label of result/labels.h or a library text; omitted from JSON when empty
  // Never written with the site: when Err is "tls-cert", the certificate the
  // server presented (Issuer stays empty, as for every failure), read for
  // the run's TLSUntrusted.
  bool PresentedSeen = false;
  std::string PresentedIssuer;
  bool PresentedNamesHost = false;
  std::string PresentedName;  // the certificate's own first name
  // Never written with the site: the address family (4 or 6) of the
  // connection that brought the response (the proxy's when there is one),
  // 0 when no response came; counted into the run's IPv6.
  int Family = 0;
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

// IPv6 on this computer and its line. No address is kept: only whether the
// computer holds one, whether it works, and figures.
struct IPv6Info {
  bool Address = false;  // a usable global IPv6 address (not link-local, not unique-local, not deprecated)
  bool Route = false;    // an IPv6 default route
  // Whether IPv6 carries a connection as IPv4 does: true when the IPv6-only
  // request to the trace endpoint answered with a prompt connection; false
  // when it failed or took seconds while the IPv4-only one answered, and the
  // computer has IPv6 (an address and a route) or the IPv6 request came
  // through at all; absent (null) when there is nothing to test or no IPv4
  // answer to compare with.
  std::optional<bool> Works;
  // The TCP connect times of the two requests, ms; absent (null) when the
  // request connected nowhere.
  std::optional<double> V6ms;
  std::optional<double> V4ms;
  int64_t SitesV6 = 0;  // stage 1 sites whose response came over IPv6
  int64_t Sites = 0;    // stage 1 sites that got a response at all
};

// The latency of one endpoint: small GETs on one connection, after two
// warm-ups that are never timed, so no sample holds a lookup, a connect or a
// handshake of its own (unless the server closed the connection in between).
//
// A sample is one whole exchange on the monotonic clock: from just after the
// request was built to the end of draining at most 4096 bytes of the body;
// milliseconds with one decimal. The status is not examined: a 404 or a 503
// is a sample like a 200. The first endpoint with at least 3 samples is the
// one reported; otherwise the last one tried, with OK false.
struct LatencyResult {
  bool OK = false;  // the reported endpoint gave at least 3 samples
  // The reported endpoint; "" only when no endpoint was configured.
  std::string URL;
  // Every sample of the reported endpoint in the order sent, the largest
  // included; [] when it answered no timed request; absent only when no
  // endpoint was configured.
  OptList<double> Samples;
  double MedianMs = 0;  // the element at n / 2 of the sorted samples, no averaging; 0 unless OK
  // The mean absolute difference of consecutive samples, the single largest
  // left out from 6 samples on; 0 unless OK.
  double JitterMs = 0;
  // Timed requests of the reported endpoint that got no response within
  // their 2 s (or before the stage's deadline). Warm-ups are never counted.
  int64_t Lost = 0;
};

// What TCP itself counted on the bulk streams' connections (speed/
// tcp_window.h). Each figure is absent when its counters could not be read
// (older systems, Wine, a proxy in the way); Streams is how many streams
// were read at both ends of the window.
struct TcpSide {
  int64_t Streams = 0;
  // The smoothed round trip TCP measured at the window's end, mean of the
  // streams, ms with one decimal; while the line is loaded it includes the
  // queue. Download: the receiving end's estimate where the system has one.
  std::optional<double> RttMs;
  // Upload only: the share of segments (bytes on Windows) the computer sent
  // again inside the window, percent with two decimals. A line that loses
  // packets shows it here; a clean one stays near 0.
  std::optional<double> RetransPct;
  // Upload only: "acked" when the upload's Mbps is the acknowledged bytes,
  // "handed" when it is the count of bytes handed over; "" for download.
  std::string Counted;
};

struct TcpResults {
  TcpSide Down;
  TcpSide Up;
};

// One bulk direction: several streams on connections of their own, counted
// together, the rate taken over a window that leaves the first second or so
// of each stream (connection set-up and slow start) out.
//
// Download: Bytes are body bytes received by every stream, the warm-up
// included, read when the attempt's budget ran out; Mbps is the bytes counted
// after the warm-up point (the first 50 ms tick at or after 1.2 s) over the
// time from that point to the end. Upload: Bytes are body bytes handed to the
// HTTP client by every stream's body source, not bytes the server confirmed,
// so up to a socket buffer of them may still be on their way at the stop;
// Mbps is the count between the readings at 1 s and at the stop instant
// (4.5 s), or the overall rate (every byte over the whole stage, responses
// awaited) when that is below 0.7 of it; except when TCP's own counters were
// read on every stream without a proxy (Tcp.Up.Counted "acked"): then it is
// the body bytes the server acknowledged between those two readings, over
// that time (see TcpResults). Bytes keeps its meaning either way.
struct BWResult {
  bool OK = false;  // a rate was computed (download: above 0; upload: a stream got a status below 400)
  double Mbps = 0;  // megabits (10^6 bits) per second, two decimals; 0 unless OK
  int64_t Bytes = 0;
  int64_t Streams = 0;  // streams of the attempt reported (4 down, 3 up; 0 when no endpoint)
  std::string URL;      // the endpoint of the attempt reported
  std::string Err;      // a label of result/labels.h; omitted from JSON when empty
  // Not written under bandwidth: the run moves it to the record's `tcp`.
  TcpSide Tcp{};
};

struct BandwidthResults {
  BWResult Down;
  BWResult Up;
};

// Latency while stage 3 or stage 4 moves its bulk data (speed/loaded.h): the
// idle record's fields, read differently, and three of its own.
//
// Samples are the answered probes' times in the order sent; Lost the probes
// with no answer within 2 s. MedianMs is censored: the element at n / 2 of
// the sorted samples and lost probes together, each lost one counting as
// 2000 ms, so a line that mostly stops answering reads 2000. JitterMs is the
// idle rule over Samples. OK needs at least 5 probes answered or lost, a
// stage that moved data meanwhile, and an endpoint that kept its connections.
struct LoadedWay : LatencyResult {
  int64_t Skipped = 0;   // ticks of the probe clock that found no free connection
  int64_t Reopened = 0;  // answered probes that had to open a connection: neither samples nor lost
  // Why OK is false: "no load" (the stage moved no data or had no endpoint),
  // "no answer" (the endpoint did not answer before the streams), "endpoint
  // closes connections" (more than half of the probes reopened), "too few
  // probes"; "" when OK. Omitted from JSON when empty.
  std::string Err;
};

struct LoadedResults {
  LoadedWay Down;
  LoadedWay Up;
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
  std::string Err;  // a label of result/labels.h or a library text; omitted from JSON when empty
};

// The reachability check that runs beside the line identification: whether
// the line can be used at all, and if not, the one reason. The facts are
// those the verdict (line/reach.h) was decided from.
struct ReachInfo {
  std::string Verdict;  // "ok", "no-link", "no-route", "portal", "no-dns", "no-internet"
  bool Link = false;    // an interface other than loopback is up with an address
  bool Route = false;   // a default route exists
  std::optional<double> GatewayMs;  // one round trip to the default gateway; none when it did not answer
  bool DNSOk = false;   // the resolver answered one of the two names
  double DNSms = 0;     // the fastest answer, or how long the lookups waited for none
  bool IPOk = false;    // the request by address was answered
  std::string PortalHost;  // the host the connectivity check was sent to instead; "" when none
};

// One DNS server of the resolver check (line/dns_check.h says what is asked).
struct DnsServerResult {
  std::string Addr;  // "1.1.1.1", "2606:4700:4700::1111"; ":port" / "[v6]:port" when not 53
  bool Own = false;  // the computer's own (or a -dns) server; else a public resolver
  // Medians, in ms, over the answered questions (NOERROR or NXDOMAIN) for
  // popular names (the server's own round trip) and for random names that
  // no resolver has cached (adds its recursion); absent when none was answered.
  // Of an even count, the mean of the two middle times.
  std::optional<double> CachedMs;
  std::optional<double> UncachedMs;
  int Failed = 0;  // timing questions without an answer in time, refused, failed
};

struct DnsResult {
  std::vector<DnsServerResult> Servers;  // own servers first, in the system's order
  // Whether questions to the public resolvers were answered by someone on the
  // path; absent (null) when none of them answered its identity question.
  std::optional<bool> Intercepted;
};

// The computer's own link to the router (line/link.h). Figures are absent
// when the system did not give them; `Missing` names the ones it refused.
struct LinkResult {
  std::string Kind;  // "wifi", "ethernet", "cellular" or ""
  std::optional<double> RxMbps;  // Wi-Fi: the link's rates; wired: the negotiated speed
  std::optional<double> TxMbps;
  std::optional<int> SignalDbm;
  std::optional<int> SignalPct;  // 0-100 (Windows' signal quality)
  std::optional<double> BandGhz;  // 2.4, 5, 6 or 60
  std::optional<int> Channel;
  std::string Phy;  // "802.11ax" etc.; "" when unknown
  std::vector<std::string> Missing;
  // The traffic to the internet goes through a VPN (or another virtual
  // adapter) over this link.
  bool Vpn = false;
  // Figures Windows gives only to programs allowed the location, which the
  // program does not ask for (also in Missing).
  std::vector<std::string> Withheld;
};

// The computer's own share of a bulk direction's window (speed/computer.h),
// read at the same two instants as the stage's byte counts. Each figure is
// absent when the system did not give it (Wine gives some) or its counters
// ran backwards, wrapped twice or changed interface.
struct ComputerWay {
  // Every processor's busy share, percent with one decimal.
  std::optional<double> SystemPct;
  // The program's own processor time over the window's length, percent of
  // one processor (above 100 on several).
  std::optional<double> ProcessPct;
  // The busiest stream thread's processor time, percent of one processor:
  // near 100 the thread that drives a stream could go no faster.
  std::optional<double> ThreadPct;
  // What the interface carried in the stage's direction (received for the
  // download, sent for the upload), and what the program's streams moved
  // that way with their headers, Mbps with one decimal.
  std::optional<double> IfaceMbps;
  std::optional<double> OwnMbps;
  // Set only when the interface carried clearly more than the program: the
  // difference, which something else on the computer moved.
  std::optional<double> OtherMbps;
};

struct ComputerResult {
  int64_t Cores = 0;  // processors the system reports; 0 when unknown
  ComputerWay Down;
  ComputerWay Up;
  // What this computer could receive and decrypt over loopback just after
  // the bulk stages (speed/ceiling.h), Mbps with one decimal.
  std::optional<double> CeilingMbps;
  // The program's processor share during that transfer, percent of one
  // processor, one decimal: what the computer gives it when it asks for two.
  std::optional<double> CeilingCpuPct;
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
  // An addition written after TLSUntrusted (absent in older runs and tools).
  // The portal's host may tell where the user is, so the history copy keeps
  // only the verdict.
  std::optional<ReachInfo> Reach;
  // An addition written after Reach; absent in older runs and tools.
  // It names no address, so the history may keep it as it is.
  std::optional<IPv6Info> IPv6;
  // An addition written after IPv6, when the resolver check ran. The
  // own servers' addresses tell where the user is: the history copy blanks them.
  std::optional<DnsResult> Dns;
  // An addition written after Dns, when the run looked at the link.
  std::optional<LinkResult> Link;
  // An addition written after Link, when the bandwidth stages ran. The
  // history copy keeps only the upload's retransmission share.
  std::optional<TcpResults> Tcp;
  // An addition written after Tcp, when the bandwidth stages ran. Nothing in
  // it tells who or where the user is; the history copy leaves it out.
  std::optional<ComputerResult> Computer;
};

// Rounds half away from zero to the given number of decimals (1 or 2 in this
// record). Multiplying first keeps 12.25 -> 12.3 as the record wants.
double roundTo(double value, int decimals);

// Milliseconds with one decimal from a nanosecond count.
double msFromNanos(int64_t nanos);

// Seconds as whole seconds plus the remaining nanoseconds / 1e9.
double secondsFromNanos(int64_t nanos);

}  // namespace quorvel
