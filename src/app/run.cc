#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/console.h"
#include "app/history.h"
#include "app/maker.h"
#include "app/one_run.h"
#include "app/options.h"
#include "app/report_files.h"
#include "line/address.h"
#include "line/dns_check.h"
#include "line/identify.h"
#include "line/ipv6.h"
#include "line/link.h"
#include "line/local_link.h"
#include "line/reach.h"
#include "netaccess/context.h"
#include "netaccess/netenv.h"
#include "netaccess/proxy.h"
#include "netaccess/resolver.h"
#include "netaccess/tls.h"
#include "platform/platform.h"
#include "platform/task_group.h"
#include "sites/filter.h"
#include "sites/run_sites.h"
#include "speed/ceiling.h"
#include "speed/computer.h"
#include "speed/download.h"
#include "speed/latency.h"
#include "speed/loaded.h"
#include "speed/real_download.h"
#include "speed/upload.h"
#include "targets/config.h"

namespace quorvel {

namespace {

// Only its scheme matters: it asks the environment which proxy HTTPS uses.
constexpr const char* kProxyProbeURL = "https://www.google.com/";

#ifdef _WIN32
constexpr const char* kOSLabel = "windows/amd64";
#elif defined(__linux__) && defined(__x86_64__)
constexpr const char* kOSLabel = "linux/amd64";
#elif defined(__linux__) && defined(__aarch64__)
constexpr const char* kOSLabel = "linux/arm64";
#else
constexpr const char* kOSLabel = "unknown/unknown";
#endif

std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(',', start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The options, or the exit code when the run ends here (help or an error).
std::optional<int> readOptions(const std::string& programName, const std::vector<std::string>& args, Options& opts) {
  ParseOutcome parsed = parseOptions(args, opts);
  if (parsed.kind == ParseOutcome::Help) {
    std::fputs(usageText(programName).c_str(), stderr);
    return 0;
  }
  if (parsed.kind == ParseOutcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), usageText(programName).c_str());
    return 2;
  }
  if (!parsed.warning.empty()) std::fprintf(stderr, "%s\n", parsed.warning.c_str());
  return std::nullopt;
}

// The resolvers and the trusted certificates the options name: two of the
// three network values, set once before any request.
void setResolverAndTrust(const Options& opts) {
  if (!opts.dns.empty()) useDNS(splitComma(opts.dns));
  if (opts.cafile.empty()) return;
  std::string pem;
  if (!platform::readFile(opts.cafile, pem)) return;
  int count = 0;
  std::string pool = tls::certificatePool(pem, count);
  if (count > 0) netenv::setTrustedPool(pool);
}

std::string programFolder() {
  std::string dir = platform::programDir();
  return dir.empty() ? platform::currentDir() : dir;
}

// The record's head: what ran, when and where.
Result startRecord(const Options& opts, std::time_t startWall) {
  Result r;
  r.Version = kVersion;
  r.Mode = opts.mode;
  r.Started = rfc3339Local(startWall);
  r.Env.OS = kOSLabel;
  r.Env.Host = platform::hostName();
  if (const auto& sp = netenv::systemProxyAddress()) {
    r.Env.Proxy = proxyHostPart(*sp);
  } else {
    ProxyChoice c = envProxyFor(envProxyFromEnvironment(platform::getEnv), kProxyProbeURL);
    if (c.proxy) r.Env.Proxy = proxyHostPart(*c.proxy);
  }
  return r;
}

// The checks that run beside identification and stage 1, each in a group
// of its own so that each is waited for where its facts are first needed.
// Their tasks write the fields here, so it stays where it was made.
struct BesideChecks {
  ReachOutcome reach;
  ProbeReading probe;
  DnsCheck dns;
  // Last, so that the tasks end before the fields they write go.
  platform::TaskGroup reachTask, probeTask, dnsTask;
};

// Started first; their facts are read once stage 1 has ended, so neither
// the check's budget nor a late portal's answer adds to a run.
void startReachChecks(const Context& bg, const Config& cfg, BesideChecks& checks) {
  checks.reachTask.run([&] { checks.reach = checkReach(bg, cfg); });
  checks.probeTask.run([&] { checks.probe = connectivityCheck(bg, cfg); });
}

// The public address, provider and link; the resolver check starts here and
// the IPv6 check runs beside. Returns the IPv6 check's figures, which stage
// 1's sites complete.
IPv6Info identifyTheLine(const Context& bg, const Options& opts, BesideChecks& checks, Result& r) {
  print(kIdentifyingLine);
  // The resolver check runs beside identification and stage 1 on a budget
  // of its own; its verdict on interception needs the public address found
  // there.
  checks.dnsTask.run([&checks, ctx = bg.withTimeout(kDnsCheckBudget)] { checks.dns = checkLineDNS(ctx); });
  // The IPv6 check asks other endpoints than the identification and ends
  // well within its time, so it runs beside it.
  IPv6Info ipv6;
  {
    platform::TaskGroup beside;
    beside.run([&] { ipv6 = checkIPv6(bg); });
    identifyLine(bg, r.Net);
  }
  // The request by address is the CDN trace: it tells the address when no
  // name could be looked up, and only then is it waited for here.
  if (r.Net.IP.empty()) {
    checks.reachTask.wait();
    if (!checks.reach.ipAnswer.empty()) applyTrace(checks.reach.ipAnswer, r.Net);
  }
  r.Link = measureLink();
  if (!opts.link.empty()) r.Net.Local = opts.link;
  r.Net.Carrier = opts.carrier;
  print(identityLine(r.Net));
  return ipv6;
}

void sitesStage(const Context& bg, const Config& cfg, IPv6Info ipv6, Result& r) {
  print(kSitesHeading);
  std::mutex consoleMu;
  r.Sites = runSites(bg, cfg, [&](int done, int total) {
    std::lock_guard<std::mutex> lk(consoleMu);
    print(sitesProgress(done, total));
  });
  print(sitesSummary(r.Sites));
  countSiteFamilies(r.Sites, ipv6);
  r.IPv6 = ipv6;
  detectFilter(cfg, r);
  noteUntrustedTLS(r);
  print(filterLine(r.Env.Filter));
}

// The reach verdict, which weighs stage 1's sites, and the resolver check's
// record, which needs the line's own address.
void settleBesideChecks(BesideChecks& checks, Result& r) {
  checks.reachTask.wait();
  checks.probeTask.wait();
  decideReach(checks.reach, checks.probe, sitesOutcome(r.Sites));
  if (!checks.reach.info.Verdict.empty()) r.Reach = checks.reach.info;
  if (std::string line = reachConsoleLine(checks.reach.info); !line.empty()) print(line + "\n");
  checks.dnsTask.wait();
  // Behind a proxy the identification saw the proxy's address; the public
  // resolvers see the line's own.
  auto [ownIP, ownIP4] = lineOwnAddress(checks.reach, r.Net);
  r.Dns = dnsResult(checks.dns, ownIP, ownIP4);
}

void latencyStage(const Context& bg, const Config& cfg, Result& r) {
  print(kLatencyHeading);
  r.Latency = measureLatency(bg, cfg.Bandwidth.Ping);
  print(latencyLine(r.Latency));
}

struct UnderLoad {
  BWResult bandwidth;
  LoadedWay loaded;
};

// A bulk stage with the latency probe beside its streams: the probe's pool
// is opened inside the stage, which brackets its streams with it.
UnderLoad measureUnderLoad(const Context& bg, const std::string& probeURL, bool probeAnswered,
                           const std::function<BWResult(LoadedProbe*)>& stage) {
  LoadedProbe probe(bg, probeURL, probeAnswered);
  UnderLoad u;
  u.bandwidth = stage(&probe);
  u.loaded = probe.result(u.bandwidth.OK);
  return u;
}

ComputerResult computerShare(ComputerWatch& downWatch, ComputerWatch& upWatch, bool downloadGaveRate) {
  ComputerResult c;
  c.Cores = std::thread::hardware_concurrency();
  c.Down = downWatch.result(true);
  c.Up = upWatch.result(false);
  // Only a download that gave a rate has anything to be compared with.
  if (downloadGaveRate) {
    LocalCeiling lc = localCeiling();
    c.CeilingMbps = lc.mbps;
    c.CeilingCpuPct = lc.cpuPct;
  }
  return c;
}

// Stages 3 and 4, the latency under load of each and the computer's share.
void bandwidthStages(const Context& bg, const Config& cfg, Result& r) {
  const std::string probeURL = loadedProbeURL(r.Latency, cfg.Bandwidth.Ping);
  const bool probeAnswered = loadedEndpointAnswered(r.Latency, probeURL);
  r.Loaded = LoadedResults{};

  // The interface that carries the route to the internet, whose counters
  // the bulk stages read beside their own.
  const std::optional<platform::Adapter> routeIf = routeAdapter();
  ComputerWatch downWatch(routeIf), upWatch(routeIf);

  print(kDownHeading);
  UnderLoad down = measureUnderLoad(bg, probeURL, probeAnswered, [&](LoadedProbe* probe) {
    return measureDown(bg, cfg.Bandwidth.Down, probe, &downWatch);
  });
  r.Bandwidth.Down = down.bandwidth;
  r.Loaded->Down = down.loaded;
  print(bwLine(r.Bandwidth.Down));
  print(loadedLine(r.Loaded->Down, r.Latency));

  print(kUpHeading);
  UnderLoad up = measureUnderLoad(bg, probeURL, probeAnswered, [&](LoadedProbe* probe) {
    return measureUp(bg, cfg.Bandwidth.Up, probe, &upWatch);
  });
  r.Bandwidth.Up = up.bandwidth;
  r.Loaded->Up = up.loaded;
  print(bwLine(r.Bandwidth.Up));
  print(loadedLine(r.Loaded->Up, r.Latency));

  r.Tcp = TcpResults{r.Bandwidth.Down.Tcp, r.Bandwidth.Up.Tcp};
  r.Computer = computerShare(downWatch, upWatch, r.Bandwidth.Down.OK);
}

void downloadsStage(const Context& bg, const Config& cfg, Result& r) {
  print(kDownloadsHeading);
  if (!cfg.Downloads.empty()) r.Downloads = std::vector<DLResult>{};
  for (const auto& t : cfg.Downloads) {
    DLResult d = realDownload(bg, cfg, t.ID, t.Name, t.URL, t.Group);
    print(downloadLine(d));
    r.Downloads->push_back(std::move(d));
  }
}

}  // namespace

std::string rfc3339Local(std::time_t t) {
  platform::LocalTime lt = platform::localTime(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.tm.tm_year + 1900, lt.tm.tm_mon + 1, lt.tm.tm_mday,
                lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
  std::string s = buf;
  long off = lt.offsetSeconds;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return s + buf;
}

int runProgram(const std::string& programName, const std::vector<std::string>& args) {
  Options opts;
  if (std::optional<int> code = readOptions(programName, args, opts)) return *code;
  setResolverAndTrust(opts);
  const std::string programDir = programFolder();
  const LoadedConfig loaded = loadConfig(programDir);
  const Config& cfg = loaded.config;
  netenv::setSystemProxyAddress(systemProxy());
  const auto& sp = netenv::systemProxyAddress();
  print(bannerText(loaded, sp ? std::optional<std::string>(proxyHostPart(*sp)) : std::nullopt));

  // Held until the report is written, so a run that waited also starts in
  // another minute and its page cannot take the first one's name. The same
  // lock with -history=false: a run that keeps no history still loads the line.
  platform::FileLock oneRun =
      takeRunLock(Context::background().withTimeout(kRunLockWait), runLockPath(historyDir()), [] {
        print(std::string(kRunLockWaitLine) + "\n");
      });

  auto startMono = std::chrono::steady_clock::now();
  std::time_t startWall = std::time(nullptr);
  Result r = startRecord(opts, startWall);
  Context bg = Context::background();

  BesideChecks checks;
  startReachChecks(bg, cfg, checks);
  IPv6Info ipv6 = identifyTheLine(bg, opts, checks, r);
  sitesStage(bg, cfg, ipv6, r);
  settleBesideChecks(checks, r);
  latencyStage(bg, cfg, r);
  bandwidthStages(bg, cfg, r);
  downloadsStage(bg, cfg, r);

  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startMono);
  r.DurationS = roundTo(secondsFromNanos(elapsed.count()), 1);
  print(doneLine(r.DurationS));

  ReportOptions ro{opts.out, opts.json, opts.noopen, opts.history ? historyDir() : std::string()};
  return finishRun(
      r, startWall, programDir, ro,
      [&oneRun](int s) {
        oneRun.release();
        std::this_thread::sleep_for(std::chrono::seconds(s));
      },
      platform::openWithDefaultApp);
}

}  // namespace quorvel
