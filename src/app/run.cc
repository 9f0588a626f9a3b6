#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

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
#include "result/utf8.h"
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

constexpr int kBarWidth = 24;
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

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

template <typename... A>
void sayf(const char* fmt, A... a) {
  std::printf(fmt, a...);
  std::fflush(stdout);
}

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

// A thread beside the run, or the task at once when none can be started.
std::thread besideRun(std::function<void()> task) {
  auto guarded = [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  };
  try {
    return std::thread(guarded);
  } catch (...) {
    guarded();
  }
  return {};
}

}  // namespace

std::string bar(int done, int total) {
  int n = total > 0 ? done * kBarWidth / total : 0;
  return "[" + std::string(static_cast<size_t>(n), '#') + std::string(static_cast<size_t>(kBarWidth - n), '.') + "]";
}

std::string asciiOnly(const std::string& s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E) out += ch;
  }
  auto b = out.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

// The record's rounding (halves away from zero), the page's too, made
// before printf, whose own would take a half to the even neighbour.
std::string wholeNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", roundTo(v, 0));
  return buf;
}

static std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", roundTo(v, 1));
  return buf;
}

std::string bwLine(const BWResult& b) {
  char buf[256];
  if (b.OK) std::snprintf(buf, sizeof buf, "      %s Mbps\n", oneDecimal(b.Mbps).c_str());
  else return "      failed (" + b.Err + ")\n";
  return buf;
}

std::string loadedLine(const LoadedWay& loaded, const LatencyResult& idle) {
  if (!loaded.OK)
    return "      latency under load: failed" + (loaded.Err.empty() ? std::string() : " (" + loaded.Err + ")") + "\n";
  std::string line = "      latency under load: " + wholeNumber(loaded.MedianMs) + " ms";
  if (idle.OK) line += " (idle " + wholeNumber(idle.MedianMs) + " ms)";
  return line + "\n";
}

std::string downloadLine(const DLResult& d) {
  // printf pads by bytes; the column is counted in characters, so an id in
  // Hebrew letters lines up with the Latin ones.
  std::string id = d.ID;
  size_t len = utf8Length(id);
  if (len < 10) id.append(10 - len, ' ');
  if (d.Blocked) return "      " + id + " blocked by filter\n";
  if (!d.OK) return "      " + id + " failed (" + d.Err + ")\n";
  char buf[128];
  std::snprintf(buf, sizeof buf, " %7s Mbps  (first byte %s ms)\n", oneDecimal(d.Mbps).c_str(), wholeNumber(d.TTFBms).c_str());
  return "      " + id + buf;
}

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

  if (!opts.dns.empty()) useDNS(splitComma(opts.dns));
  if (!opts.cafile.empty()) {
    std::string pem;
    if (platform::readFile(opts.cafile, pem)) {
      int count = 0;
      std::string pool = tls::certificatePool(pem, count);
      if (count > 0) netenv::setTrustedPool(pool);
    }
  }
  std::string programDir = platform::programDir();
  if (programDir.empty()) programDir = platform::currentDir();
  LoadedConfig loaded = loadConfig(programDir);
  const Config& cfg = loaded.config;
  netenv::setSystemProxyAddress(systemProxy());

  std::string rule(46, '=');
  say(rule.c_str());
  sayf("  Tarsik Quorvel v%s  -  real internet score\n", kVersion);
  sayf("  %s  %s\n", kMakerName, kMakerPhone);
  say(rule.c_str());
  sayf("  Targets: %s (%d sites, %d downloads)\n", loaded.source.c_str(), static_cast<int>(cfg.Sites.size()),
       static_cast<int>(cfg.Downloads.size()));
  if (const auto& sp = netenv::systemProxyAddress()) sayf("  System proxy: %s\n", proxyHostPart(*sp).c_str());
  say("  The test takes about a minute and a half. Please do not use the internet meanwhile.");
  say("");

  // Held until the report is written, so a run that waited also starts in
  // another minute and its page cannot take the first one's name. The same
  // lock with -history=false: a run that keeps no history still loads the line.
  platform::FileLock oneRun =
      takeRunLock(Context::background().withTimeout(kRunLockWait), runLockPath(historyDir()), [] {
        say(kRunLockWaitLine);
      });

  Result r;
  r.Version = kVersion;
  r.Mode = opts.mode;
  auto startMono = std::chrono::steady_clock::now();
  std::time_t startWall = std::time(nullptr);
  r.Started = rfc3339Local(startWall);
  r.Env.OS = kOSLabel;
  r.Env.Host = platform::hostName();
  if (const auto& sp = netenv::systemProxyAddress()) {
    r.Env.Proxy = proxyHostPart(*sp);
  } else {
    ProxyChoice c = envProxyFor(envProxyFromEnvironment(platform::getEnv), kProxyProbeURL);
    if (c.proxy) r.Env.Proxy = proxyHostPart(*c.proxy);
  }

  Context bg = Context::background();

  // Started first; their facts are read once stage 1 has ended, so neither
  // the check's budget nor a late portal's answer adds to a run.
  ReachOutcome reach;
  ProbeReading probe;
  std::thread reachTask = besideRun([&] { reach = checkReach(bg, cfg); });
  std::thread probeTask = besideRun([&] { probe = connectivityCheck(bg, cfg); });
  say("      Identifying the line (address, provider)...");
  // The resolver check runs beside identification and stage 1 on a budget
  // of its own; its verdict on interception needs the public address found
  // there.
  DnsCheck dnsCheck;
  std::thread dnsTask = besideRun([&, ctx = bg.withTimeout(kDnsCheckBudget)] { dnsCheck = checkLineDNS(ctx); });
  // The IPv6 check asks other endpoints than the identification and ends
  // well within its time, so it runs beside it.
  IPv6Info ipv6;
  {
    auto check = [&] { ipv6 = checkIPv6(bg); };
    std::thread beside;
    try {
      beside = std::thread(check);
    } catch (...) {
      check();
    }
    identifyLine(bg, r.Net);
    if (beside.joinable()) beside.join();
  }
  // The request by address is the CDN trace: it tells the address when no
  // name could be looked up, and only then is it waited for here.
  if (r.Net.IP.empty()) {
    if (reachTask.joinable()) reachTask.join();
    if (!reach.ipAnswer.empty()) applyTrace(reach.ipAnswer, r.Net);
  }
  r.Link = measureLink();
  if (!opts.link.empty()) r.Net.Local = opts.link;
  r.Net.Carrier = opts.carrier;
  if (!r.Net.IP.empty())
    sayf("      %s  AS%lld %s\n", r.Net.IP.c_str(), static_cast<long long>(r.Net.ASN), asciiOnly(r.Net.Org).c_str());
  else
    say("      could not identify the public address");

  say("[1/5] Real websites (Israel + abroad)");
  std::mutex consoleMu;
  r.Sites = runSites(bg, cfg, [&](int done, int total) {
    std::lock_guard<std::mutex> lk(consoleMu);
    std::printf("\r      %s %d/%d", bar(done, total).c_str(), done, total);
    std::fflush(stdout);
  });
  int reachable = 0, blocked = 0;
  for (const auto& s : r.Sites) {
    if (s.Blocked) ++blocked;
    else if (s.OK) ++reachable;
  }
  int failed = static_cast<int>(r.Sites.size()) - reachable - blocked;
  sayf("\n      reachable: %d, blocked by filter: %d, failed: %d\n", reachable, blocked, failed);
  countSiteFamilies(r.Sites, ipv6);
  r.IPv6 = ipv6;
  detectFilter(cfg, r);
  noteUntrustedTLS(r);
  if (r.Env.Filter.Detected) {
    std::string label = (r.Env.Filter.Name.empty() ? std::string("decrypting proxy") : r.Env.Filter.Name) + " - " +
                        r.Env.Filter.Issuer;
    sayf("      filter detected (%s)\n", asciiOnly(label).c_str());
  }
  if (reachTask.joinable()) reachTask.join();
  if (probeTask.joinable()) probeTask.join();
  decideReach(reach, probe, sitesOutcome(r.Sites));
  if (!reach.info.Verdict.empty()) r.Reach = reach.info;
  if (std::string line = reachConsoleLine(reach.info); !line.empty()) say(line.c_str());
  if (dnsTask.joinable()) dnsTask.join();
  // Behind a proxy the identification saw the proxy's address; the public
  // resolvers see the line's own.
  auto [ownIP, ownIP4] = lineOwnAddress(reach, r.Net);
  r.Dns = dnsResult(dnsCheck, ownIP, ownIP4);

  say("[2/5] Latency and stability");
  r.Latency = measureLatency(bg, cfg.Bandwidth.Ping);
  if (r.Latency.OK) sayf("      median %s ms, jitter %s ms\n", wholeNumber(r.Latency.MedianMs).c_str(),
                          oneDecimal(r.Latency.JitterMs).c_str());
  else say("      failed");

  const std::string probeURL = loadedProbeURL(r.Latency, cfg.Bandwidth.Ping);
  const bool probeAnswered = loadedEndpointAnswered(r.Latency, probeURL);
  r.Loaded = LoadedResults{};

  // The interface that carries the route to the internet, whose counters
  // the bulk stages read beside their own.
  const std::optional<platform::Adapter> routeIf = routeAdapter();
  ComputerWatch downWatch(routeIf), upWatch(routeIf);

  say("[3/5] Raw download bandwidth");
  {
    LoadedProbe probe(bg, probeURL, probeAnswered);
    r.Bandwidth.Down = measureDown(bg, cfg.Bandwidth.Down, &probe, &downWatch);
    r.Loaded->Down = probe.result(r.Bandwidth.Down.OK);
  }
  sayf("%s", bwLine(r.Bandwidth.Down).c_str());
  sayf("%s", loadedLine(r.Loaded->Down, r.Latency).c_str());

  say("[4/5] Raw upload bandwidth");
  {
    LoadedProbe probe(bg, probeURL, probeAnswered);
    r.Bandwidth.Up = measureUp(bg, cfg.Bandwidth.Up, &probe, &upWatch);
    r.Loaded->Up = probe.result(r.Bandwidth.Up.OK);
  }
  sayf("%s", bwLine(r.Bandwidth.Up).c_str());
  sayf("%s", loadedLine(r.Loaded->Up, r.Latency).c_str());
  r.Tcp = TcpResults{r.Bandwidth.Down.Tcp, r.Bandwidth.Up.Tcp};
  {
    ComputerResult c;
    c.Cores = std::thread::hardware_concurrency();
    c.Down = downWatch.result(true);
    c.Up = upWatch.result(false);
    // Only a download that gave a rate has anything to be compared with.
    if (r.Bandwidth.Down.OK) {
      LocalCeiling lc = localCeiling();
      c.CeilingMbps = lc.mbps;
      c.CeilingCpuPct = lc.cpuPct;
    }
    r.Computer = c;
  }

  say("[5/5] Real downloads (drivers, installers)");
  if (!cfg.Downloads.empty()) r.Downloads = std::vector<DLResult>{};
  for (const auto& t : cfg.Downloads) {
    DLResult d = realDownload(bg, cfg, t.ID, t.Name, t.URL, t.Group);
    sayf("%s", downloadLine(d).c_str());
    r.Downloads->push_back(std::move(d));
  }

  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startMono);
  r.DurationS = roundTo(secondsFromNanos(elapsed.count()), 1);
  sayf("\nDone in %s seconds.\n", wholeNumber(r.DurationS).c_str());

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
