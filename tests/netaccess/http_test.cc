#include "netaccess/http.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "netaccess/netenv.h"
#include "netaccess/resolver.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::fetch;
using test::msSince;
using test::NetTest;

TEST(ShortErr, LabelTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"context deadline exceeded", "timeout"},
      {"net/http: TLS handshake Timeout", "timeout"},
      {"x509: certificate signed by unknown authority (timeout)", "timeout"},
      {"dial tcp: lookup a.example: no such host", "dns"},
      {"tls: failed to verify certificate: x509: expired", "tls-cert"},
      {"dial tcp 127.0.0.1:1: connect: connection refused", "refused"},
      {"read: connection reset by peer", "reset"},
      {"unexpected EOF", "reset"},
      {"wsarecv: An existing connection was forcibly closed by the remote host.", "reset"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {"b" + std::string(80, 'a'), std::string(80, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(shortErr(c.in), c.out) << c.in;
}

TEST(NewRequest, HeadersAndBadURLs) {
  std::string err;
  auto r = newRequest(Context::background(), "GET", "https://a.example/x", nullptr, &err);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[0].first, "User-Agent");
  EXPECT_EQ(r->headers[1].first, "Accept");
  EXPECT_EQ(r->headers[2].first, "Accept-Language");
  EXPECT_EQ(r->headers[3], (std::pair<std::string, std::string>{"Cache-Control", "no-cache"}));
  r->setHeader("accept", "*/*");
  EXPECT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[1].second, "*/*");
  for (const char* bad : {"", "not a url", "ftp://a.example/", "https://", "https://exa mple.com/"})
    EXPECT_FALSE(newRequest(Context::background(), "GET", bad, nullptr, &err)) << bad;
  EXPECT_FALSE(newRequest(Context::background(), "BAD METHOD", "https://a.example/", nullptr, &err));
}

class HttpTest : public NetTest {};

TEST_F(HttpTest, FourHeadersInOrderOnceEachOnBothProtocols) {
  for (const char* server : {"h1", "h2", "http"}) {
    auto f = fetch(net().url(server, "/headers"));
    ASSERT_TRUE(f.outcome.gotResponse) << server << " " << f.outcome.sendErr;
    auto j = nlohmann::json::parse(f.body);
    std::vector<std::string> names;
    for (auto& h : j["headers"]) names.push_back(h[0].get<std::string>());
    auto idx = [&](std::string n) {
      int found = -1, seen = 0;
      for (size_t i = 0; i < names.size(); ++i) {
        std::string low = names[i];
        for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (low == n) found = static_cast<int>(i), ++seen;
      }
      EXPECT_EQ(seen, 1) << server << " " << n;
      return found;
    };
    int ua = idx("user-agent"), acc = idx("accept"), lang = idx("accept-language"), cc = idx("cache-control");
    EXPECT_LT(ua, acc);
    EXPECT_LT(acc, lang);
    EXPECT_LT(lang, cc);
    for (auto& h : j["headers"]) {
      EXPECT_NE(h[0].get<std::string>(), "Expect");
      EXPECT_NE(h[0].get<std::string>(), "accept-encoding") << "compression is off by default";
      EXPECT_NE(h[0].get<std::string>(), "Accept-Encoding") << "compression is off by default";
    }
  }
}

TEST_F(HttpTest, H2OverTLSAndHttp11OnPlainText) {
  struct Case {
    const char* server;
    const char* want;
  } cases[] = {{"h2", "2.0"}, {"h1", "1.1"}, {"http", "1.1"}};
  for (const auto& c : cases) {
    auto f = fetch(net().url(c.server, "/headers"));
    ASSERT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
    EXPECT_EQ(nlohmann::json::parse(f.body)["http"], c.want) << c.server;
  }
}

TEST_F(HttpTest, TLSBelow12IsRefused) {
  auto f = fetch(net().url("tls11", "/ok"));
  EXPECT_FALSE(f.outcome.gotResponse);
  EXPECT_FALSE(f.outcome.sendErr.empty());
}

TEST_F(HttpTest, CompressionCountsDecodedBytesOnlyWhenSwitchedOn) {
  auto on = fetch(net().url("h2", "/gzip/200000"), true);
  ASSERT_TRUE(on.outcome.bodyEnded) << on.outcome.bodyErr;
  EXPECT_EQ(on.body.size(), 200000u);
  EXPECT_EQ(on.response.header("Content-Encoding"), "gzip");
  auto off = fetch(net().url("h2", "/gzip/200000"), false);
  EXPECT_EQ(off.body.size(), 200000u);
  EXPECT_EQ(off.response.header("Content-Encoding"), "");
  // A body that arrives compressed on a transport with compression off is
  // counted as received, not inflated.
  auto raw = fetch(net().url("h2", "/gzipbomb"), false);
  EXPECT_GT(raw.body.size(), 1000u);
  EXPECT_LT(raw.body.size(), 2000000u);
}

TEST_F(HttpTest, TrustedPoolDecidesWhichChainsPass) {
  struct Case {
    const char* server;
    bool ok;
  } withTestCA[] = {{"h2", true}, {"other_ca_port", false}, {"expired", false}, {"wrong_name", false}};
  for (const auto& c : withTestCA) {
    auto f = fetch(net().url(c.server, "/ok"));
    EXPECT_EQ(f.outcome.gotResponse, c.ok) << c.server;
    if (!c.ok) {
      EXPECT_EQ(shortErr(f.outcome.sendErr), "tls-cert") << c.server << ": " << f.outcome.sendErr;
    }
  }
  test::trustOnly(net().otherCaFile());
  EXPECT_TRUE(fetch(net().url("other_ca_port", "/ok")).outcome.gotResponse);
  auto f = fetch(net().url("h2", "/ok"));
  EXPECT_FALSE(f.outcome.gotResponse);
  EXPECT_EQ(shortErr(f.outcome.sendErr), "tls-cert");
}

TEST_F(HttpTest, FailuresCarryTheLabelAUserExpects) {
  EXPECT_EQ(shortErr(fetch(net().url("closed", "/")).outcome.sendErr), "refused");
  auto reset = fetch(net().url("h1", "/reset"));
  EXPECT_TRUE(reset.outcome.gotResponse);
  EXPECT_FALSE(reset.outcome.bodyEnded);
  EXPECT_EQ(shortErr(reset.outcome.bodyErr), "reset") << reset.outcome.bodyErr;
  auto closed = fetch(net().url("h1", "/close"));
  EXPECT_EQ(shortErr(closed.outcome.bodyErr), "reset") << closed.outcome.bodyErr;
  auto slow = fetch(net().url("h2", "/hang"), false, Context::background().withTimeout(std::chrono::milliseconds(300)));
  EXPECT_EQ(shortErr(slow.outcome.sendErr), "timeout");
}

// The first hop's phases: a connection that is up while its handshake never
// ends has a connect phase and no TLS phase; a handshake that fails has both.
TEST_F(HttpTest, FirstHopPhasesOfUnfinishedAndFailedHandshakes) {
#ifdef _WIN32
  GTEST_SKIP() << "Schannel has no handshake callbacks; libcurl times only handshakes that succeed";
#endif
  auto hung = fetch(net().url("tcp_hang", "/"), false, Context::background().withTimeout(std::chrono::milliseconds(400)));
  EXPECT_FALSE(hung.outcome.gotResponse);
  EXPECT_GE(hung.outcome.timing.tcpNs, 0);
  EXPECT_EQ(hung.outcome.timing.tlsNs, -1);
  auto failed = fetch(net().url("expired", "/"));
  EXPECT_GE(failed.outcome.timing.tcpNs, 0);
  EXPECT_GT(failed.outcome.timing.tlsNs, 0);
  auto ok = fetch(net().url("h2", "/ok"));
  EXPECT_GT(ok.outcome.timing.tlsNs, 0);
  EXPECT_GT(ok.outcome.timing.ttfbNs, ok.outcome.timing.tlsNs);
}

TEST_F(HttpTest, DefaultRedirectPolicyFailsAtTheTenth) {
  auto nine = fetch(net().url("h2", "/redirect/9"));
  EXPECT_TRUE(nine.outcome.gotResponse) << nine.outcome.sendErr;
  EXPECT_EQ(nine.response.status, 200);
  EXPECT_NE(nine.response.finalURL.find("/ok"), std::string::npos);
  auto ten = fetch(net().url("h2", "/redirect/10"));
  EXPECT_FALSE(ten.outcome.gotResponse);
  EXPECT_EQ(ten.outcome.sendErr, "stopped after 10 redirects");
}

TEST_F(HttpTest, StreamedBodyIsChunkedOnHttp11) {
  for (const char* server : {"h1", "h2"}) {
    int64_t sent = 0;
    BodySource src = [&](char* dst, size_t cap, bool& eof) -> size_t {
      if (sent >= 300000) {
        eof = true;
        return 0;
      }
      size_t n = std::min<size_t>(cap, 32768);
      std::memset(dst, 'x', n);
      sent += static_cast<int64_t>(n);
      return n;
    };
    std::string err;
    auto req = newRequest(Context::background(), "POST", net().url(server, "/sink?tag=up"), src, &err);
    ASSERT_TRUE(req);
    req->setHeader("Content-Type", "application/octet-stream");
    Transport t = newTransport();
    std::string body;
    Outcome o = t.send(*req, Handlers{nullptr, [&](const char* d, size_t n) {
                                        body.append(d, n);
                                        return true;
                                      }});
    ASSERT_TRUE(o.gotResponse) << o.sendErr;
    EXPECT_EQ(body, std::to_string(sent) + "\n");
    auto uploads = net().stats()["uploads"];
    auto last = uploads.back();
    EXPECT_EQ(last["bytes"], sent);
    EXPECT_TRUE(last["content_length"].is_null());
    if (std::string(server) == "h1") {
      EXPECT_TRUE(last["chunked"].get<bool>());
    }
  }
}

// Cancelling ends a request within tens of milliseconds whatever it is doing.
TEST_F(HttpTest, CancelEndsEveryPhaseQuickly) {
  useDNSServers({{"127.0.0.1", net().port("dns1")}});
  struct Case {
    const char* phase;
    std::string url;
    bool upload;
  } cases[] = {
      {"name lookup", "https://drop.qv.test:" + std::to_string(net().port("h2")) + "/ok", false},
      {"TLS handshake", net().url("tcp_hang", "/"), false},
      {"waiting for headers", net().url("tls_hang", "/"), false},
      {"waiting for headers (h2)", net().url("h2", "/hang"), false},
      {"reading the body", net().url("h1", "/drip?bps=1000"), false},
      {"sending a body", net().url("h1", "/hang"), true},
  };
  for (const auto& c : cases) {
    Context ctx = Context::background().withCancel();
    std::string err;
    BodySource src;
    if (c.upload) src = [](char* dst, size_t cap, bool&) -> size_t {
        std::memset(dst, 'u', cap);
        return cap;
      };
    auto req = newRequest(ctx, c.upload ? "POST" : "GET", c.url, src, &err);
    ASSERT_TRUE(req) << err;
    Clock::time_point cancelledAt{};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      cancelledAt = Clock::now();
      ctx.cancel();
    });
    Transport t = newTransport();
    Outcome o = t.send(*req, Handlers{nullptr, [](const char*, size_t) { return true; }});
    auto end = Clock::now();
    canceller.join();
    double lag = std::chrono::duration<double, std::milli>(end - cancelledAt).count();
    std::printf("  %-26s ended %.1f ms after cancel\n", c.phase, lag);
    EXPECT_LT(lag, 50.0 * 3) << c.phase;  // 50 ms target, slack for a busy machine
    EXPECT_GE(lag, 0.0) << c.phase << " ended before the cancel: " << o.sendErr << o.bodyErr;
    EXPECT_FALSE(o.bodyEnded) << c.phase;
  }
}

TEST_F(HttpTest, ResolverRotatesPerConnectionAndReportsItsLookup) {
  useDNSServers({{"127.0.0.1", net().port("dns1")}, {"127.0.0.1", net().port("dns2")}});
  net().reset();
  std::string url = "https://a.qv.test:" + std::to_string(net().port("h2")) + "/ok";
  for (int i = 0; i < 3; ++i) {
    auto f = fetch(url);
    EXPECT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
    EXPECT_GE(f.outcome.timing.dnsNs, 0);
  }
  auto log = net().dnsLog();
  std::vector<std::string> order = log["order"].get<std::vector<std::string>>();
  // One connection per lookup; each lookup may ask for A and AAAA on it.
  std::vector<std::string> perLookup;
  for (auto& s : order)
    if (perLookup.empty() || perLookup.back() != s) perLookup.push_back(s);
  EXPECT_EQ(perLookup, (std::vector<std::string>{"dns1", "dns2", "dns1"}));
  auto nx = fetch("https://nx.qv.test:" + std::to_string(net().port("h2")) + "/ok");
  EXPECT_EQ(shortErr(nx.outcome.sendErr), "dns") << nx.outcome.sendErr;
}

TEST_F(HttpTest, SystemProxyCarriesTheRequest) {
  netenv::setSystemProxyAddress("http://127.0.0.1:" + std::to_string(net().port("proxy")));
  net().reset();
  auto f = fetch("https://site.qv.test:" + std::to_string(net().port("h2")) + "/ok");
  EXPECT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
  auto proxied = net().stats()["proxy"];
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_NE(proxied[0]["target"].get<std::string>().find("site.qv.test"), std::string::npos);
  netenv::setSystemProxyAddress(std::nullopt);
}

}  // namespace
}  // namespace quorvel
