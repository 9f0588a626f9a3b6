// The real program, run from a folder of its own against the loopback
// network: every console line of a run, and the files it leaves.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app/history.h"
#include "line/identify.h"
#include "platform/platform.h"
#include "platform/run_lock.h"
#include "quorvel_paths.h"
#include "sites/run_sites.h"
#include "speed/download.h"
#include "speed/latency.h"
#include "speed/real_download.h"
#include "speed/upload.h"
#include "support/net_fixture.h"
#include "support/watched_run_posix.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public test::NetTest {
 protected:
  void SetUp() override {
    test::NetTest::SetUp();
    dir = fs::temp_directory_path() / ("qv-program-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    // The history goes to the test's folder, never to the user's own.
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    fs::copy_file(fs::path(QUORVEL_BINARY_DIR) / "quorvel", dir / "quorvel");
    // Every outside service of the line identification answers from loopback.
    std::string base = net().url("http", "");
    if (!base.empty() && base.back() == '/') base.pop_back();
    for (const char* v : {"QUORVEL_GEOJS_URL", "QUORVEL_IPINFO_URL", "QUORVEL_TRACE_URL", "QUORVEL_RIPESTAT_URL",
                          "QUORVEL_NETFREE_URL", "QUORVEL_NETFREE_GEO_URL"})
      setenv(v, base.c_str(), 1);
    // So do the reachability check's requests, and its gateway is loopback.
    setenv("QUORVEL_REACH_IP_URL", net().url("h2", "/cdn-cgi/trace", "127.0.0.1").c_str(), 1);
    setenv("QUORVEL_PORTAL_URL", net().url("http", "/generate_204", "127.0.0.1").c_str(), 1);
    setenv("QUORVEL_REACH_GATEWAY", "127.0.0.1", 1);
    // The trace by address too: IPv4 at the plain server, IPv6 at [::1]
    // where the machine has it, else at a refused port there.
    std::string v6 = net().info()["h2_v6"].is_null() ? "http://[::1]:" + std::to_string(net().port("closed"))
                                                     : net().url("h2_v6", "", "::1");
    setenv("QUORVEL_TRACE_IP_URLS", (net().url("http", "", "127.0.0.1") + "," + v6).c_str(), 1);
    setenv("QUORVEL_PUBLIC_DNS", publicDns().c_str(), 1);
  }
  // The public resolvers of the DNS check, played by the test network's servers.
  std::string publicDns() {
    return "cloudflare=127.0.0.2:" + std::to_string(net().port("dns3")) + ",google=" + net().dnsAddress("dns2") +
           ",quad9=" + net().dnsAddress("dns1");
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    for (const char* v : {"QUORVEL_REACH_IP_URL", "QUORVEL_PORTAL_URL", "QUORVEL_REACH_GATEWAY", "QUORVEL_TRACE_IP_URLS"})
      unsetenv(v);
    fs::remove_all(dir);
  }

  platform::CommandResult run(std::vector<std::string> args) {
    std::vector<std::string> argv{(dir / "quorvel").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::runCommand(argv, std::chrono::seconds(120));
  }
  fs::path dir;
};

std::string slurp(const fs::path& p) {
  std::string s;
  EXPECT_TRUE(platform::readFile(p.string(), s)) << p;
  return s;
}

// The report page and the record a run wrote into out.
std::pair<std::string, std::string> pageAndRecord(const fs::path& out) {
  std::string page, json;
  for (auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() == ".html") page = slurp(e.path());
    if (e.path().extension() == ".json") json = slurp(e.path());
  }
  return {page, json};
}

// The text of the page's history element.
std::string historyOf(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"qv-history\">";
  auto at = page.find(open);
  if (at == std::string::npos) return "missing";
  at += open.size();
  return page.substr(at, page.find("</script>", at) - at);
}

TEST_F(ProgramTest, TwoSiteRunPrintsEveryLineAndWritesPageAndJSON) {
  std::ofstream(dir / "targets.json") << R"({
    "sites": [
      {"id": "ok", "name": "אתר", "url": ")" << net().url("h2", "/ok") << R"(", "group": "il"},
      {"id": "blocked", "name": "</script>", "url": ")" << net().url("h2", "/block") << R"(", "group": "world"}
    ],
    "downloads": [{"id": "averyveryverylongid", "name": "f", "url": ")" << net().url("h2", "/status/404") << R"(", "group": "world"}],
    "block_markers": ["blockpage"]
  })";
  auto r = run({"-noopen", "-json", "-out", (dir / "out").string(), "-cafile", net().caFile(), "-link", "wifi",
                "-mode", "android", "-dns", "127.0.0.1"});
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string rule(46, '=');
  std::string out = r.output;
  std::vector<std::string> lines;
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 20u) << out;
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1], "  Tarsik Quorvel v1.3.0  -  real internet score");
  EXPECT_EQ(lines[2].rfind("  Tarsik Computers  ", 0), 0u);
  EXPECT_EQ(lines[3], rule);
  EXPECT_EQ(lines[4], "  Targets: targets.json (2 sites, 1 downloads)");
  EXPECT_EQ(lines[5], "  The test takes about a minute and a half. Please do not use the internet meanwhile.");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "      Identifying the line (address, provider)...");
  EXPECT_EQ(lines[9], "[1/5] Real websites (Israel + abroad)");
  EXPECT_NE(out.find("\r      [########################] 2/2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n      reachable: 1, blocked by filter: 1, failed: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[2/5] Latency and stability\n      failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[3/5] Raw download bandwidth\n      failed ()\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[4/5] Raw upload bandwidth\n      failed (no endpoint)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[5/5] Real downloads (drivers, installers)\n      averyveryverylongid failed (http 404)\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\n\nDone in [0-9]+ seconds\\.\nReport saved: [^\n]+\\.html\n$")))
      << out;

  auto [page, json] = pageAndRecord(dir / "out");
  ASSERT_FALSE(json.empty());
  EXPECT_NE(page.find(json), std::string::npos);
  EXPECT_EQ(json.find("</script>"), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"\\u003c/script\\u003e\""), std::string::npos);
  EXPECT_NE(json.find("\"mode\":\"android\""), std::string::npos);
  EXPECT_NE(json.find("\"local\":\"wifi\""), std::string::npos);
  EXPECT_NE(json.find("\"carrier\":\"\""), std::string::npos);
  EXPECT_NE(json.find("\"version\":\"1.3.0\""), std::string::npos);
  EXPECT_EQ(json.back(), '}');
}

// Behind a login portal every site meets the portal's certificate and the
// connectivity check its redirect: the verdict, with the portal's own host,
// is said once stage 1 has shown it, right after its lines.
TEST_F(ProgramTest, ALoginPortalIsSaidOnceStageOneHasEnded) {
  std::ofstream(dir / "targets.json") << R"({"sites": [
      {"id": "a", "name": "a", "url": ")" << net().url("portal", "/ok", "a.qv.test") << R"(", "group": "il"},
      {"id": "b", "name": "b", "url": ")" << net().url("portal", "/ok", "b.qv.test") << R"(", "group": "world"}],
    "downloads": []})";
  setenv("QUORVEL_PORTAL_URL",
         net().url("http", "/redirect/1?to=http%3A%2F%2Flogin.portal.qv.test%2Fwelcome", "127.0.0.1").c_str(), 1);
  auto r = run({"-noopen", "-json", "-out", (dir / "out").string(), "-history=false", "-cafile", net().caFile(),
                "-dns", net().dnsAddress("dns1")});
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto [page, json] = pageAndRecord(dir / "out");
  nlohmann::json reach = nlohmann::json::parse(json)["reach"];
  const std::string bang = "  ! A login page holds the line (login.portal.qv.test): sign in there, then run the test again\n";
  if (reach.value("link", false) && reach.value("route", false)) {
    EXPECT_EQ(reach.value("verdict", ""), "portal") << reach.dump();
    EXPECT_EQ(reach.value("portal_host", ""), "login.portal.qv.test");
    EXPECT_NE(r.output.find("\n      reachable: 0, blocked by filter: 0, failed: 2\n" + bang + "[2/5]"), std::string::npos)
        << r.output;
  }
  EXPECT_EQ(r.output.find("  ! ", r.output.find("[2/5]")), std::string::npos) << "said once";
  EXPECT_EQ(r.output.find("  ! "), r.output.rfind("  ! "));
}

// Networks people really meet, each in one whole run: what the connectivity
// check, the sites, the resolver and the request by address meet there, and
// the verdict the user needs. The working lines among them must get their
// score (no "  ! " line), however wrongly one probe reads.
TEST_F(ProgramTest, EachKindOfNetworkGetsTheVerdictItNeeds) {
  const std::string page511 =
      "<html><body><h1>Network Authentication Required</h1><a href=\"http://wifi.cafe.qv.test/login\">Sign in</a>"
      "</body></html>";
  const std::string refresh =
      "<html><head><meta http-equiv=\"refresh\" content=\"1; URL=http://portal.train.qv.test/\"></head></html>";
  struct Case {
    const char* name;
    nlohmann::json probe;  // the check's answer (null for the known 204)
    const char* siteServer;
    bool dropNames;  // the sites are named, and no name resolves
    bool proxy;      // an explicit proxy carries everything
    const char* ipServer;
    const char* verdict;
    const char* line;  // the console's "  ! " line ("" for none)
  };
  const Case cases[] = {
      {"empty 200", {{"status", 200}, {"body", ""}}, "h2", false, false, "h2", "ok", ""},
      {"403 of a filter", {{"status", 403}, {"headers", {{"content-type", "text/html"}}}, {"body", "<h1>denied</h1>"}},
       "h2", false, false, "h2", "ok", ""},
      {"503 of the check's host", {{"status", 503}, {"body", "down"}}, "h2", false, false, "h2", "ok", ""},
      {"511 with a link", {{"status", 511}, {"headers", {{"content-type", "text/html"}}}, {"body", page511}}, "portal",
       false, false, "portal", "portal", "  ! A login page holds the line (wifi.cafe.qv.test)"},
      {"meta refresh", {{"status", 200}, {"headers", {{"content-type", "text/html"}}}, {"body", refresh}}, "portal",
       false, false, "portal", "portal", "  ! A login page holds the line (portal.train.qv.test)"},
      {"slow portal (3.5 s)",
       {{"status", 302}, {"headers", {{"location", "http://login.slow.qv.test/"}}}, {"body", ""}, {"delay_ms", 3500}},
       "portal", false, false, "tcp_hang", "portal", "  ! A login page holds the line (login.slow.qv.test)"},
      {"walled garden letting the check through", nullptr, "portal", false, false, "h2", "portal",
       "  ! A login page holds the line (login.portal.invalid)"},
      {"portal dropping outside DNS", nullptr, "h2", true, false, "portal", "portal",
       "  ! A login page holds the line (login.portal.invalid)"},
      {"explicit proxy, resolver of internal names only", nullptr, "h2", true, true, "h2", "ok", ""},
  };
  std::string table;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net().reset();
    // The run's resolver (-dns with a port, which it cannot take) answers no
    // name: sites, check and address are named by address, except where a
    // proxy must carry them (loopback addresses never go through one) or
    // where no name must resolve.
    const bool named = c.dropNames || c.proxy;
    const std::string siteA = named ? "a.qv.test" : "127.0.0.1", siteB = named ? "b.qv.test" : "127.0.0.1";
    std::ofstream(dir / "targets.json", std::ios::trunc)
        << R"({"sites": [
      {"id": "a", "name": "a", "url": ")" << net().url(c.siteServer, "/ok", siteA) << R"(", "group": "il"},
      {"id": "b", "name": "b", "url": ")" << net().url(c.siteServer, "/ok?b", siteB) << R"(", "group": "world"}],
    "downloads": []})";
    const std::string checkHost = named ? "check.qv.test" : "127.0.0.1";
    if (c.probe.is_null()) {
      setenv("QUORVEL_PORTAL_URL", net().url("http", "/generate_204", checkHost).c_str(), 1);
    } else {
      nlohmann::json plan = c.probe;
      plan["path"] = "/portal-check";
      net().script(plan);
      setenv("QUORVEL_PORTAL_URL", net().url("http", "/portal-check", checkHost).c_str(), 1);
    }
    setenv("QUORVEL_REACH_IP_URL", net().url(c.ipServer, "/cdn-cgi/trace", c.proxy ? "ip.qv.test" : "127.0.0.1").c_str(),
           1);
    if (c.proxy) {
      setenv("HTTPS_PROXY", net().url("proxy", "", "127.0.0.1").c_str(), 1);
      setenv("HTTP_PROXY", net().url("proxy", "", "127.0.0.1").c_str(), 1);
    }
    fs::create_directories(dir / "out");
    auto t0 = std::chrono::steady_clock::now();
    auto r = run({"-noopen", "-json", "-out", (dir / "out").string(), "-history=false", "-cafile", net().caFile(),
                  "-dns", net().dnsAddress("dns1")});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    unsetenv("HTTPS_PROXY");
    unsetenv("HTTP_PROXY");
    ASSERT_TRUE(r.started);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto [page, json] = pageAndRecord(dir / "out");
    fs::remove_all(dir / "out");
    ASSERT_FALSE(json.empty()) << r.output;
    nlohmann::json reach = nlohmann::json::parse(json)["reach"];
    char row[200];
    std::snprintf(row, sizeof row, "  %-48s %-8s %5.1f s\n", c.name, reach.value("verdict", "-").c_str(), secs);
    table += row;
    if (!reach.value("link", false) || !reach.value("route", false)) continue;  // this machine's own link decides
    EXPECT_EQ(reach.value("verdict", ""), c.verdict) << reach.dump() << "\n" << r.output << json.substr(0, 1500);
    size_t bang = r.output.find("  ! ");
    if (*c.line) {
      ASSERT_NE(bang, std::string::npos) << r.output;
      EXPECT_EQ(r.output.compare(bang, std::strlen(c.line), c.line), 0) << r.output;
      EXPECT_LT(r.output.find("reachable: "), bang) << "said after stage 1";
      EXPECT_LT(bang, r.output.find("[2/5]"));
    } else {
      EXPECT_EQ(bang, std::string::npos) << r.output;
    }
  }
  std::printf("kinds of network (verdict, run time):\n%s", table.c_str());
}

// The identification services answer as the real ones do (the recorded
// answers of tests/line/fixtures): GeoJS does not know the address, the line
// goes through the filtering service. The record names the provider from the
// fallback and the one the filtering service reports, and the page carries it.
TEST_F(ProgramTest, RunOnRecordedServiceAnswersNamesTheProviders) {
  // Addresses, not names: the program resolves through the test network's
  // DNS, whose "localhost" has an IPv6 address no server of it listens on.
  std::ofstream(dir / "targets.json") << R"({"sites": [{"id": "ok", "name": "ok", "url": ")"
                                       << net().url("h2", "/ok", "127.0.0.1") << R"(", "group": "il"}], "downloads": []})";
  std::string base = net().url("http", "", "127.0.0.1");
  for (const char* v : {"QUORVEL_GEOJS_URL", "QUORVEL_IPINFO_URL", "QUORVEL_TRACE_URL", "QUORVEL_RIPESTAT_URL",
                        "QUORVEL_NETFREE_URL", "QUORVEL_NETFREE_GEO_URL"})
    setenv(v, base.c_str(), 1);
  const std::string fixtures = "line/fixtures/";
  net().script(nlohmann::json::array({
      {{"path", "/v1/ip/geo.json"}, {"body_file", fixtures + "geojs/unknown.json"}},
      {{"path", "/"}, {"body_file", fixtures + "ipwhois/success-v4.json"}},
      {{"path", "/data/whois/data.json"}, {"body_file", fixtures + "ripestat/ripe-v4.json"}},
      {{"path", "/user/0"}, {"body_file", fixtures + "netfree/user-inside.json"}},
      {{"path", "/api/geo/get-isp"}, {"body_file", fixtures + "netfree/get-isp.json"}},
  }));
  // The reverse name is asked of the test network's DNS server, never of the system's.
  auto r = run({"-noopen", "-json", "-out", (dir / "out").string(), "-history=false", "-cafile", net().caFile(),
                "-dns", net().dnsAddress("dns1")});
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto [page, json] = pageAndRecord(dir / "out");
  ASSERT_FALSE(json.empty());
  EXPECT_NE(page.find(json), std::string::npos);
  nlohmann::json line = nlohmann::json::parse(json)["net"];
  EXPECT_EQ(line["ip"], "85.197.30.30");
  EXPECT_EQ(line["asn"], 8422);
  EXPECT_EQ(line["org"], "NetCologne GmbH");
  EXPECT_EQ(line["source"], "ipwhois");
  EXPECT_EQ(line["whois"], "NC-DIAL-IN-POOL | NetCologne dynamic IP Pool | Am Coloneum 9 | D-50829 Koeln");
  EXPECT_EQ(line["netfree"], true);
  // The user endpoint names no provider: this one came from the provider endpoint.
  EXPECT_EQ(line["netfree_isp"], "Telzar 019 International Telecommunications Services LTD");
  EXPECT_EQ(requests(net().stats(), "/api/geo/get-isp"), 1);

  // The additions come last, in the order they were added; IPv6: the trace by
  // address over each family, the site's family, without an address.
  nlohmann::ordered_json rec = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (auto& [k, v] : rec.items()) keys.push_back(k);
  const std::vector<std::string> added{"downloads", "loaded", "tls_untrusted", "reach", "ipv6", "dns", "link", "tcp",
                                        "computer"};
  ASSERT_GE(keys.size(), added.size());
  EXPECT_EQ(std::vector<std::string>(keys.end() - static_cast<ptrdiff_t>(added.size()), keys.end()), added);
  const auto& v6 = rec["ipv6"];
  std::vector<std::string> fields;
  for (auto& [k, v] : v6.items()) fields.push_back(k);
  EXPECT_EQ(fields, (std::vector<std::string>{"address", "route", "works", "v6_ms", "v4_ms", "sites_v6", "sites"}));
  EXPECT_TRUE(v6["address"].is_boolean());
  EXPECT_TRUE(v6["route"].is_boolean());
  EXPECT_TRUE(v6["v4_ms"].is_number()) << v6.dump();
  EXPECT_EQ(v6["sites"], 1);
  EXPECT_EQ(v6["sites_v6"], 0) << "the site was reached at 127.0.0.1";
  if (!net().info()["h2_v6"].is_null()) {
    EXPECT_TRUE(v6["v6_ms"].is_number()) << v6.dump();
    EXPECT_EQ(v6["works"], true) << v6.dump();
  } else {
    EXPECT_TRUE(v6["v6_ms"].is_null()) << v6.dump();
  }
}

// A targets.json that a browser saved beside the program is not its
// configuration: the run goes on the built-in list, in a network namespace of
// its own with nothing in it, so none of that list's addresses is asked for.
// Without the mark, the same file is the run's list.
TEST_F(ProgramTest, ATargetsFileABrowserSavedIsNotTheRunsList) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  const fs::path file = dir / "targets.json";
  std::ofstream(file) << R"({"sites": [{"id": "ok", "name": "ok", "url": ")" << net().url("h2", "/ok")
                      << R"(", "group": "il"}], "downloads": []})";
  const std::string origin = "https://pages.example.test/targets.json";
  if (setxattr(file.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  auto marked = platform::runCommand({"unshare", "--net", (dir / "quorvel").string(), "-noopen", "-json", "-out",
                                      (dir / "out").string(), "-history=false"},
                                     std::chrono::seconds(120));
  ASSERT_TRUE(marked.started);
  ASSERT_EQ(marked.exitCode, 0) << marked.output;
  EXPECT_EQ(marked.output.rfind("  ! targets.json came from the internet and was not used (remove its "
                                "user.xdg.origin.url attribute to use it)\n====",
                                0),
            0u)
      << marked.output;
  EXPECT_NE(marked.output.find("\n  Targets: built-in (67 sites, 10 downloads)\n"), std::string::npos)
      << marked.output;
  nlohmann::json record = nlohmann::json::parse(pageAndRecord(dir / "out").second);
  EXPECT_EQ(record["sites"].size(), 67u);

  ASSERT_EQ(removexattr(file.c_str(), "user.xdg.origin.url"), 0);
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  auto plain = run({"-noopen", "-json", "-out", (dir / "out").string(), "-history=false", "-cafile", net().caFile()});
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(plain.output.find("came from the internet"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("\n  Targets: targets.json (1 sites, 0 downloads)\n"), std::string::npos)
      << plain.output;
}

TEST_F(ProgramTest, ASecondRunShowsTheFirstInItsHistory) {
  std::ofstream(dir / "targets.json") << R"({
    "sites": [{"id": "ok", "name": "</script> אתר", "url": ")" << net().url("h2", "/ok") << R"(", "group": "il"}],
    "downloads": []
  })";
  auto runInto = [&](const std::string& sub, std::vector<std::string> extra = {}) {
    fs::create_directories(dir / sub);
    std::vector<std::string> args{"-noopen", "-json", "-out", (dir / sub).string(), "-cafile", net().caFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // No line of its own: the run ends with the report's path as before.
    std::regex end("\n\nDone in [0-9]+ seconds\\.\nReport saved: [^\n]+\\.html\n$");
    EXPECT_TRUE(std::regex_search(r.output, end)) << r.output;
    std::string page, json;
    for (auto& e : fs::directory_iterator(dir / sub)) {
      if (e.path().extension() == ".html") page = slurp(e.path());
      if (e.path().extension() == ".json") json = slurp(e.path());
    }
    return std::make_pair(page, json);
  };
  auto entries = [&]() {
    std::vector<fs::path> found;
    if (fs::exists(dir / "state" / "quorvel"))
      for (auto& e : fs::directory_iterator(dir / "state" / "quorvel"))
        if (e.path().extension() == ".json") found.push_back(e.path());
    return found;
  };
  auto runsOf = [](const std::string& page) { return nlohmann::ordered_json::parse(historyOf(page))["runs"]; };

  auto [page1, json1] = runInto("first");
  ASSERT_FALSE(json1.empty());
  std::string key = slurp(dir / "state" / "quorvel" / kHistoryKeyName);
  ASSERT_EQ(key.size(), 64u);
  auto element1 = nlohmann::ordered_json::parse(historyOf(page1));
  EXPECT_EQ(element1["runs"].size(), 0u);
  std::string tag = element1["line"];
  EXPECT_EQ(tag.size(), 8u) << "the test network names a provider and a country";
  auto kept = entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), json1) << "the record kept as the JSON file has it";

  auto [page2, json2] = runInto("second");
  std::string shown = historyOf(page2);
  auto history = runsOf(page2);
  ASSERT_EQ(history.size(), 1u) << shown;
  // The first record's projection, and the same line as this run.
  EXPECT_EQ(history[0].dump(), nlohmann::ordered_json::parse(*historyProjection(json1, key)).dump());
  EXPECT_EQ(history[0]["line"], tag);
  EXPECT_NE(json1.find("\"host\":\"" + platform::hostName() + "\""), std::string::npos);
  for (const char* k : {"\"host\"", "\"ip\"", "\"name\"", "\"url\"", "\"net\"", "\"env\"", "\"tls_untrusted\""})
    EXPECT_EQ(shown.find(k), std::string::npos) << k;
  EXPECT_EQ(entries().size(), 2u);

  // -history=false: nothing shown, nothing kept.
  auto [page3, json3] = runInto("third", {"-history=false"});
  EXPECT_EQ(historyOf(page3), "[]");
  EXPECT_EQ(entries().size(), 2u);
  // And the history is still there for the next run.
  auto [page4, json4] = runInto("fourth");
  EXPECT_EQ(runsOf(page4).size(), 2u);
}

// A run started while another holds the computer (here the test holds its
// lock, as a running program does) says so in one line and measures nothing
// until the other ends; -history=false takes the same lock.
TEST_F(ProgramTest, ARunStartedBesideAnotherWaitsForItsEnd) {
  std::ofstream(dir / "targets.json") << R"({
    "sites": [{"id": "ok", "name": "x", "url": ")" << net().url("h2", "/ok") << R"(", "group": "il"}],
    "downloads": []
  })";
  fs::create_directories(dir / "state" / "quorvel");
  auto holder = platform::FileLock::tryLock((dir / "state" / "quorvel" / "run.lock").string());
  ASSERT_TRUE(holder.held());
  platform::CommandResult r;
  std::thread second([&] { r = run({"-noopen", "-json", "-out", (dir / "out").string(), "-history=false"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::time_t released = std::time(nullptr);
  holder.release();
  second.join();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> lines;
  std::stringstream ss(r.output);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 9u) << r.output;
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Another test is already running on this computer; waiting for it to end\xE2\x80\xA6");
  EXPECT_EQ(lines[8], "      Identifying the line (address, provider)...");
  auto [page, json] = pageAndRecord(dir / "out");
  ASSERT_FALSE(json.empty());
  // The run began when the other ended, not when it was started.
  auto started = startedTime(nlohmann::json::parse(json)["started"].get<std::string>());
  ASSERT_TRUE(started);
  EXPECT_GE(*started, released);
  // A run alone says nothing of it.
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  r = run({"-noopen", "-out", (dir / "out").string(), "-history=false"});
  EXPECT_EQ(r.output.find("Another test"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, MalformedCommandLineDoesNothingElse) {
  auto r = run({"-bogus"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.output, "") << "errors and usage go to standard error";
  auto h = run({"-h"});
  EXPECT_EQ(h.exitCode, 0);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 2);  // the program and the out folder: nothing written
}

// The longest a whole run may take with this many real downloads: the
// identification and every stage to its budget.
std::chrono::milliseconds stageBudgets(int downloads) {
  return kIdentifyBudget + kSitesBudget + kLatencyBudget + kDownFirstBudget + kDownSecondBudget + kUploadBudget +
         downloads * kDownloadBudget;
}

// The files under a folder, as paths relative to it.
std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_directory()) found.push_back(fs::relative(it->path(), root).string());
  return found;
}

// What a run must leave and say whatever the network did: the page and the
// record in the out folder and nothing else, a record that parses, and an
// error label on every item that failed.
nlohmann::json checkRecord(const fs::path& out) {
  std::string page, json;
  for (const auto& name : filesUnder(out)) {
    fs::path p = out / name;
    if (p.extension() == ".html") page = slurp(p);
    else if (p.extension() == ".json") json = slurp(p);
    else ADD_FAILURE() << "left in the out folder: " << name;
  }
  EXPECT_FALSE(page.empty()) << "no page";
  nlohmann::json rec = nlohmann::json::parse(json, nullptr, false);
  EXPECT_FALSE(rec.is_discarded()) << "the record does not parse: " << json.substr(0, 400);
  if (rec.is_discarded()) return rec;
  EXPECT_NE(page.find(json), std::string::npos) << "the page carries the record";
  auto labelled = [](const nlohmann::json& item, const std::string& what) {
    if (item.value("ok", false) || item.value("blocked", false)) return;
    std::string err = item.value("err", "");
    EXPECT_FALSE(err.empty()) << what << " failed without a label: " << item.dump();
    EXPECT_LE(err.size(), 80u) << what << ": " << err;
  };
  for (const auto& s : rec["sites"]) labelled(s, "site " + s.value("id", ""));
  for (const char* k : {"down", "up"}) labelled(rec["bandwidth"][k], std::string("bandwidth ") + k);
  if (rec.contains("downloads") && rec["downloads"].is_array())
    for (const auto& d : rec["downloads"]) labelled(d, "download " + d.value("id", ""));
  return rec;
}

std::string lastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The whole program against an internet where every site, latency, download
// and upload endpoint, real download and identification service misbehaves
// (tools/testnet/matrix.js: silent ports, stalls, resets, trickles, a gzip
// bomb, redirect loops and a redirect to gopher, bad certificates, TLS 1.1,
// a megabyte of headers, an endless body, 5xx pages, garbage and deeply
// nested JSON). It must still end within its stages' budgets, write its
// report, say why each item failed, stay small, and leave nothing behind.
TEST_F(ProgramTest, AMisbehavingInternetStillGivesATimelyLabelledReport) {
  const std::string matrix = std::string(QUORVEL_SOURCE_DIR) + "/tools/testnet/matrix.js";
  const char* nodeEnv = std::getenv("QUORVEL_NODE");
  const std::string node = nodeEnv && *nodeEnv ? nodeEnv : "node";
  net().reset();
  auto planned = platform::runCommand({node, matrix, net().info().dump(), (dir / "targets.json").string()},
                                      std::chrono::seconds(30));
  ASSERT_EQ(planned.exitCode, 0) << planned.output;
  auto plan = nlohmann::json::parse(lastLine(planned.output));
  const int downloads = plan["downloads"].get<int>();

  // The Windows check can only read the sum the plan states: it must be the
  // program's own.
  const auto budget = stageBudgets(downloads);
  EXPECT_DOUBLE_EQ(plan["budget_s"].get<double>(), budget.count() / 1000.0);
  const auto bound = budget + std::chrono::seconds(2);

  fs::create_directories(dir / "tmp");
  std::vector<std::pair<std::string, std::string>> env{{"TMPDIR", (dir / "tmp").string()},
                                                       {"XDG_STATE_HOME", (dir / "state").string()}};
  for (auto& [k, v] : plan["env"].items()) env.emplace_back(k, v.get<std::string>());
  std::vector<std::string> argv{(dir / "quorvel").string(), "-noopen", "-json", "-out", (dir / "out").string(),
                                "-cafile", net().caFile()};
  for (const auto& a : plan["args"]) argv.push_back(a.get<std::string>());

  auto run = test::runWatched(argv, env, dir.string(), (dir / "console.txt").string(),
                              bound + std::chrono::seconds(10));
  fs::remove(dir / "console.txt");
  std::printf("matrix run: %.1f s (bound %.1f s), peak RSS %ld kB, peak %d fds, %d threads, %d samples\n",
              run.seconds, bound.count() / 1000.0, run.maxRssKb, run.peakFds, run.peakThreads, run.samples);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.killed) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_LE(run.seconds, bound.count() / 1000.0) << run.output;
  // A sanitized build keeps shadow memory of its own. GCC says so with
  // __SANITIZE_*__, clang (the sanitizer tree's compiler) with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEL_TEST_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(QUORVEL_TEST_SANITIZED)
  EXPECT_LT(run.maxRssKb, 64 * 1024) << "peak memory";
#endif
  EXPECT_FALSE(run.groupLeft) << "a process of the run outlived it";
  EXPECT_TRUE(test::processesRunning((dir / "quorvel").string()).empty());
  EXPECT_TRUE(filesUnder(dir / "tmp").empty()) << "left in TMPDIR: " << ::testing::PrintToString(filesUnder(dir / "tmp"));
  for (const auto& name : filesUnder(dir / "state"))
    EXPECT_TRUE(fs::path(name).extension() == ".json" || fs::path(name).filename() == kHistoryKeyName ||
                fs::path(name).filename() == "run.lock")
        << "left in the history folder: " << name;

  nlohmann::json rec = checkRecord(dir / "out");
  ASSERT_FALSE(rec.is_discarded());
  // What each target made of its fault, for whoever reads the log.
  for (const auto& s : rec["sites"])
    std::printf("  %-18s ok=%d status=%d err=%s\n", s.value("id", "").c_str(), s.value("ok", false),
                s.value("status", 0), s.value("err", "").c_str());
  std::printf("  latency %s\n  down %s\n  up %s\n  net %s\n", rec["latency"].dump().c_str(),
              rec["bandwidth"]["down"].dump().c_str(), rec["bandwidth"]["up"].dump().c_str(), rec["net"].dump().c_str());
  for (const auto& d : rec["downloads"]) std::printf("  download %s\n", d.dump().c_str());
  std::map<std::string, std::string> siteErr;
  for (const auto& s : rec["sites"]) siteErr[s.value("id", "")] = s.value("err", "");
  int sitesPlanned = 0;
  for (auto& [key, mode] : plan["modes"].items())
    if (key.rfind("site:", 0) == 0) {
      ++sitesPlanned;
      EXPECT_TRUE(siteErr.count(key.substr(5))) << key;
    }
  EXPECT_EQ(static_cast<int>(rec["sites"].size()), sitesPlanned);
  EXPECT_EQ(static_cast<int>(rec["downloads"].size()), downloads);
  // Where no response can arrive, the site failed, and says how.
  // (A site's redirect is its response: the probe does not follow it.)
  for (const char* id : {"s-silent_tcp", "s-tls_stall", "s-wrong_name", "s-expired", "s-tls11_only",
                         "s-other_scheme", "s-big_headers"})
    EXPECT_FALSE(siteErr[id].empty()) << id;
  EXPECT_EQ(siteErr["s-silent_tcp"], "timeout");
  EXPECT_EQ(siteErr["s-tls_stall"], "timeout");
  EXPECT_EQ(siteErr["s-wrong_name"], "tls-cert");
  EXPECT_EQ(siteErr["s-expired"], "tls-cert");
  EXPECT_EQ(siteErr["s-tls11_only"], "tls: server supports only TLS 1.0/1.1");
  // Both certificates named above were read although they failed; the
  // wrong-name one names another host.
  ASSERT_TRUE(rec["tls_untrusted"].is_object()) << rec["tls_untrusted"].dump();
  EXPECT_GE(rec["tls_untrusted"].value("other_name", 0), 1);
  EXPECT_GE(rec["tls_untrusted"].value("sites", 0), 1);
  EXPECT_NE(siteErr["s-big_headers"], "reset") << "the server reset nothing";
  // The DNS check ran beside identification: the -dns server and the three
  // stand-ins for the public resolvers, of which one keeps silent on its
  // identity question and two do not answer as the real ones would.
  ASSERT_TRUE(rec["dns"].is_object()) << rec["dns"].dump();
  ASSERT_EQ(rec["dns"]["servers"].size(), 4u) << rec["dns"].dump();
  EXPECT_TRUE(rec["dns"]["servers"][0].value("own", false));
  EXPECT_EQ(rec["dns"]["intercepted"], true);
  // A redirect to another scheme is refused, never followed to its port.
  EXPECT_NE(siteErr["s-other_scheme"], "refused");
  EXPECT_NE(siteErr["s-other_scheme"], "");
  // Latency passes over the endpoint it may not follow and the one that
  // never answers, and times the third, whose 503 is still an answer.
  auto targets = nlohmann::json::parse(slurp(dir / "targets.json"));
  EXPECT_EQ(rec["latency"].value("url", ""), targets["bandwidth"]["ping"][2].get<std::string>());
  EXPECT_FALSE(rec["bandwidth"]["up"].value("ok", true));
  // The line was learnt from the trickled answer; the broken services after
  // it left their fields empty.
  EXPECT_EQ(rec["net"].value("ip", ""), "2001:db8::1");
  EXPECT_EQ(rec["net"].value("whois", "x"), "");
  EXPECT_EQ(rec["net"].value("ptr", "x"), "");
  EXPECT_FALSE(rec["net"].value("netfree", true));
  // The connectivity check was sent to a login page, and the address that
  // never answers was given up within the check's budget; but most sites
  // opened, so the line is no portal's: the verdict follows the sites, no
  // "  ! " line, and the run still ran every stage.
  ASSERT_TRUE(rec["reach"].is_object()) << rec.dump().substr(0, 200);
  EXPECT_EQ(rec["reach"].value("portal_host", "x"), "");
  EXPECT_FALSE(rec["reach"].value("ip_ok", true));
  EXPECT_EQ(rec["reach"].value("verdict", ""), "ok");
  EXPECT_EQ(run.output.find("  ! "), std::string::npos) << run.output;
  // Each broken service was really asked, so each fault was met.
  auto stats = net().stats();
  for (const char* path : {"/v1/ip/geo.json", "/", "/data/whois/data.json", "/user/0"})
    EXPECT_GE(requests(stats, path), 1) << path;
  EXPECT_GE(connections(stats, "tls11"), 2) << "the site and the IPv4 trace";
  auto dnsLog = net().dnsLog();
  bool reverseAsked = false;
  for (auto& [server, log] : dnsLog["servers"].items())
    for (auto& [name, n] : log["names"].items()) reverseAsked = reverseAsked || name.find("8.b.d.0.1.0.0.2.ip6.arpa") != std::string::npos;
  EXPECT_TRUE(reverseAsked) << dnsLog.dump();
}

// What the report page makes of a record's latency under load: the page's
// own script run in Node on the record the program wrote.
nlohmann::json pageVerdict(const fs::path& out) {
  fs::path json;
  for (auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".json") json = e.path();
  const char* nodeEnv = std::getenv("QUORVEL_NODE");
  const std::string node = nodeEnv && *nodeEnv ? nodeEnv : "node";
  const std::string script = R"(
    const L = require(process.argv[1]).loaded;
    const r = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
    const v = L.loadedVerdict(r);
    const uses = Object.fromEntries(L.useRatings(r).map((u) => [u.id, u.rating]));
    console.log(JSON.stringify({ grade: v.grade ? v.grade.text : null, insight: v.insight, notes: v.notes, uses }));)";
  auto res = platform::runCommand(
      {node, "-e", script, std::string(QUORVEL_SOURCE_DIR) + "/src/report/page.js", json.string()},
      std::chrono::seconds(30));
  EXPECT_EQ(res.exitCode, 0) << res.output;
  return nlohmann::json::parse(lastLine(res.output), nullptr, false);
}

// A latency endpoint that answers 1000 ms late while an upload runs (a
// bloated uplink queue, as on many cable modems): the uplink way reads about
// 1000 ms, the page grades it F or D with the insight, and neither calls nor
// games read good.
TEST_F(ProgramTest, ABloatedUplinkGradesBadWithTheInsightAndNoGoodCalls) {
  std::ofstream(dir / "targets.json") << R"({
    "sites": [{"id": "ok", "name": "ok", "url": ")" << net().url("h2", "/ok") << R"(", "group": "il"}],
    "downloads": [],
    "bandwidth": {
      "ping": [")" << net().url("h1", "/busyping?add_ms=1000&when=up") << R"("],
      "down": [")" << net().url("h2", "/drip?bps=2500000&bytes=100000000") << R"("],
      "up": [")" << net().url("h1", "/sink") << R"("]
    }
  })";
  auto r = run({"-noopen", "-json", "-history=false", "-out", (dir / "out").string(), "-cafile", net().caFile(),
                "-dns", "127.0.0.1"});
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("\n\\[4/5\\] Raw upload bandwidth\n      [0-9.]+ Mbps\n"
                                                     "      latency under load: 1[0-9]{3} ms \\(idle [0-9]+ ms\\)\n")))
      << r.output;

  auto [page, json] = pageAndRecord(dir / "out");
  auto rec = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(rec.is_discarded());
  const auto& up = rec["loaded"]["up"];
  EXPECT_TRUE(up.value("ok", false)) << up.dump();
  EXPECT_GE(up.value("median_ms", 0.0), 1000);
  EXPECT_LT(up.value("median_ms", 0.0), 1500);
  EXPECT_GE(up["samples"].size(), 5u) << up.dump();
  EXPECT_EQ(up.value("skipped", -1), 0) << up.dump();
  EXPECT_TRUE(rec["loaded"]["down"].value("ok", false)) << rec["loaded"].dump();
  EXPECT_LT(rec["loaded"]["down"].value("median_ms", 0.0), 500);

  auto v = pageVerdict(dir / "out");
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(v["grade"] == "F" || v["grade"] == "D") << v.dump();
  EXPECT_NE(v["insight"].get<std::string>(), "") << v.dump();
  EXPECT_NE(v["uses"]["calls"], "good") << v.dump();
  EXPECT_NE(v["uses"]["games"], "good") << v.dump();
}

// Bulk stages that move nothing (a 503 down, a 413 up): the probes saw an
// idle line, so neither way is graded, and the console says why.
TEST_F(ProgramTest, FailedBulkStagesGiveNoGradeFromTheirWays) {
  std::ofstream(dir / "targets.json") << R"({
    "sites": [{"id": "ok", "name": "ok", "url": ")" << net().url("h2", "/ok") << R"(", "group": "il"}],
    "downloads": [],
    "bandwidth": {
      "ping": [")" << net().url("h1", "/generate_204") << R"("],
      "down": [")" << net().url("h2", "/status/503") << R"("],
      "up": [")" << net().url("h1", "/sink413") << R"("]
    }
  })";
  auto r = run({"-noopen", "-json", "-history=false", "-out", (dir / "out").string(), "-cafile", net().caFile(),
                "-dns", "127.0.0.1"});
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("\n[3/5] Raw download bandwidth\n      failed (no data)\n"
                          "      latency under load: failed (no load)\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\n[4/5] Raw upload bandwidth\n      failed (upload failed)\n"
                          "      latency under load: failed (no load)\n"),
            std::string::npos)
      << r.output;

  auto [page, json] = pageAndRecord(dir / "out");
  auto rec = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(rec.is_discarded());
  for (const char* way : {"down", "up"}) {
    const auto& l = rec["loaded"][way];
    EXPECT_FALSE(l.value("ok", true)) << way;
    EXPECT_EQ(l.value("err", ""), "no load") << way;
    EXPECT_EQ(l.value("url", ""), net().url("h1", "/generate_204")) << way;
    EXPECT_TRUE(l["samples"].is_array()) << way;
  }
  auto v = pageVerdict(dir / "out");
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(v["grade"].is_null()) << v.dump();
  EXPECT_EQ(v["insight"], "") << v.dump();
  EXPECT_NE(v["uses"]["calls"], "good") << v.dump();
  EXPECT_NE(v["uses"]["games"], "good") << v.dump();
}

// Twenty whole runs back to back against a well-behaved loopback network,
// each keeping its record in the one history folder (so each page carries
// more earlier records than the last): the last run must hold no more open
// files, threads or memory than the first, within a small margin, and every
// record must be valid. A run takes its stages' fixed windows, some 15-25 s,
// so this is not part of the usual suite: scripts/test runs it in CI
// (QUORVEL_SOAK=1, or QUORVEL_SOAK=N for N runs).
TEST_F(ProgramTest, SoakTwentyRunsHoldNoMoreThanTheFirst) {
  const char* soak = std::getenv("QUORVEL_SOAK");
  if (!soak || !*soak || std::string(soak) == "0") GTEST_SKIP() << "set QUORVEL_SOAK=1 to run the soak";
  const int runs = std::atoi(soak) > 1 ? std::atoi(soak) : 20;

  const std::string h2 = "https://v4.qv.test:" + std::to_string(net().port("h2"));
  std::ofstream(dir / "targets.json") << R"({
    "sites": [
      {"id": "ok", "name": "אתר", "url": ")" << h2 << R"(/ok", "group": "il"},
      {"id": "h1", "name": "h1", "url": "https://v4.qv.test:)" << net().port("h1") << R"(/ok", "group": "world"},
      {"id": "blocked", "name": "blocked", "url": ")" << h2 << R"(/block", "group": "world"}
    ],
    "downloads": [{"id": "dl", "name": "dl", "url": ")" << h2 << R"(/bytes/3000000", "group": "il"}],
    "bandwidth": {"ping": [")" << h2 << R"(/generate_204"], "down": [")" << h2 << R"(/__down?bytes=20000000"],
                  "up": [")" << h2 << R"(/__up"]},
    "block_markers": ["blockpage"]
  })";
  // Every identification service answers as it should.
  net().reset();
  net().script(nlohmann::json::parse(R"([
    {"path": "/v1/ip/geo.json",
     "body": {"ip": "127.0.0.1", "asn": 64500, "organization_name": "Loopback", "country_code": "IL"}},
    {"path": "/data/whois/data.json", "body": {"data": {"records": [[{"key": "netname", "value": "LOOP-NET"}]]}}},
    {"path": "/user/0", "body": {"isp": "Loopback ISP"}}
  ])"));
  fs::create_directories(dir / "tmp");
  std::vector<std::pair<std::string, std::string>> env{{"TMPDIR", (dir / "tmp").string()},
                                                       {"XDG_STATE_HOME", (dir / "state").string()}};
  for (const char* v : {"QUORVEL_GEOJS_URL", "QUORVEL_IPINFO_URL", "QUORVEL_TRACE_URL", "QUORVEL_RIPESTAT_URL",
                        "QUORVEL_NETFREE_URL", "QUORVEL_NETFREE_GEO_URL"})
    env.emplace_back(v, h2);
  env.emplace_back("QUORVEL_PUBLIC_DNS", publicDns());
  const std::string dns = "[::1]:" + std::to_string(net().port("dns6"));

  std::vector<test::WatchedRun> seen;
  auto soakStart = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    fs::path out = dir / ("out" + std::to_string(i));
    fs::create_directories(out);
    auto run = test::runWatched({(dir / "quorvel").string(), "-noopen", "-json", "-out", out.string(), "-cafile",
                                 net().caFile(), "-dns", dns},
                                env, dir.string(), (dir / "console.txt").string(), std::chrono::seconds(150));
    std::printf("soak run %2d: %.1f s, peak RSS %ld kB (VmHWM %ld kB), peak %d fds, %d threads\n", i + 1, run.seconds,
                run.maxRssKb, run.vmHwmKb, run.peakFds, run.peakThreads);
    std::fflush(stdout);
    ASSERT_EQ(run.exitCode, 0) << "run " << i + 1 << ":\n" << run.output;
    EXPECT_FALSE(run.groupLeft);
    auto rec = checkRecord(out);
    ASSERT_FALSE(rec.is_discarded()) << "run " << i + 1;
    EXPECT_TRUE(rec["sites"][0].value("ok", false)) << "run " << i + 1 << ": the loopback site failed";
    EXPECT_TRUE(rec["bandwidth"]["down"].value("ok", false)) << "run " << i + 1;
    fs::remove_all(out);
    seen.push_back(run);
  }
  std::printf("soak: %d runs in %.0f s\n", runs,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - soakStart).count());
  EXPECT_TRUE(filesUnder(dir / "tmp").empty());
  const auto& first = seen.front();
  const auto& last = seen.back();
  ASSERT_GT(first.samples, 0);
  ASSERT_GT(last.samples, 0);
  // Peaks sampled every 20 ms differ by a descriptor or a thread from run to
  // run; memory by the growing history, a few kilobytes per record.
  EXPECT_LE(last.peakFds, first.peakFds + 3);
  EXPECT_LE(last.peakThreads, first.peakThreads + 2);
  EXPECT_LE(last.maxRssKb, first.maxRssKb + first.maxRssKb / 10 + 2048);
  EXPECT_LE(last.vmHwmKb, first.vmHwmKb + first.vmHwmKb / 10 + 2048);
}

}  // namespace
}  // namespace quorvel
