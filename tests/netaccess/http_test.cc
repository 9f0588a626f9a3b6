/*
 * Runs the HTTP client against local test servers and checks what both ends saw: the client's
 * Outcome (gotResponse, bodyEnded, sendErr, bodyErr, timings) and the servers' own record of
 * requests, connections, DNS queries and proxy use. Most tests build a URL with net().url(), send
 * it through fetch() or a Transport, then compare the two views. An error text goes through
 * shortErr() to become the short label that the checks use. DNS servers, the proxy address, the
 * trusted pool and the server records are set outside the single request, so tests that count
 * server events call net().reset() first, and the proxy tests clear their address at the end.
 */
#include "netaccess/http.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "netaccess/netenv.h"
#include "netaccess/proxy.h"
#include "netaccess/resolver.h"
#include "support/net_fixture.h"
#include "support/stuck_port.h"

namespace quorvel {
namespace {

using test::fetch;
using test::msSince;
using test::NetTest;

// The rows also fix which label wins when several words match. A timeout beats a certificate text,
// as in "x509: ... (timeout)", and matching ignores case, as "Timeout" shows. A text with no label
// comes back as it is, up to 80 characters; of a longer one the last 80 are kept, so "b" followed
// by 80 times "a" loses the "b".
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
      // The program's own TLS texts are their own labels, "certificate" or not.
      {"tls: certificate too large", "tls: certificate too large"},
      {"tls: server refused the handshake (alert 80)", "tls: server refused the handshake (alert 80)"},
      {"dial tcp 127.0.0.1:1: connect: connection refused", "refused"},
      {"read: connection reset by peer", "reset"},
      {"unexpected EOF", "reset"},
      {"wsarecv: An existing connection was forcibly closed by the remote host.", "reset"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {"b" + std::string(80, 'a'), std::string(80, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(shortErr(c.in), c.out) << c.in;
}

// A refused URL or method gives an empty result rather than a request that fails later in send().
// In the control character cases the string with the zero byte is built with its length, 22,
// because a plain literal would end at that byte and the test would see a valid URL.
TEST(NewRequest, HeadersAndBadURLs) {
  std::string err;
  auto r = newRequest(Context::background(), "GET", "https://a.example/x", nullptr, &err);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[0].first, "User-Agent");
  EXPECT_EQ(r->headers[1].first, "Accept");
  EXPECT_EQ(r->headers[2].first, "Accept-Language");
  EXPECT_EQ(r->headers[3], (std::pair<std::string, std::string>{"Cache-Control", "no-cache"}));
  // The name is matched without regard to case and the value replaced in place. Appending instead
  // would give five headers and send Accept twice.
  r->setHeader("accept", "*/*");
  EXPECT_EQ(r->headers.size(), 4u);
  EXPECT_EQ(r->headers[1].second, "*/*");
  for (const char* bad : {"", "not a url", "ftp://a.example/", "gopher://a.example/", "file:///etc/passwd",
                          "https://", "https://exa mple.com/"})
    EXPECT_FALSE(newRequest(Context::background(), "GET", bad, nullptr, &err)) << bad;
  // The transfer would stop at a zero byte and send less than the record
  // names; other control characters have no place in a URL either.
  for (std::string bad : {std::string("https://a.example/x\0/y", 22), std::string("https://a.example/\r\nX: 1"),
                          std::string("https://a.example/\x7f")})
    EXPECT_FALSE(newRequest(Context::background(), "GET", bad, nullptr, &err)) << bad;
  // A space after the host is sent percent-encoded, as a browser sends it.
  auto spaced = newRequest(Context::background(), "GET", "https://a.example/a b/c?q=x y#f g", nullptr, &err);
  // The "?" and "#" that divide the URL stay as they are; the spaces are encoded in the path, the
  // query and the fragment alike.
  ASSERT_TRUE(spaced) << err;
  EXPECT_EQ(spaced->url, "https://a.example/a%20b/c?q=x%20y#f%20g");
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
    // Finds a header's position and checks that it occurs exactly once. Names are lower-cased
    // first, because HTTP/2 carries them in lower case while HTTP/1.1 keeps the spelling the
    // client used. A missing header fails the count here and returns -1.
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
  // The version comes from the server's JSON answer, so the check covers what was spoken on the
  // connection and not what the client believes it used.
  for (const auto& c : cases) {
    auto f = fetch(net().url(c.server, "/headers"));
    ASSERT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
    EXPECT_EQ(nlohmann::json::parse(f.body)["http"], c.want) << c.server;
  }
}

TEST_F(HttpTest, TLSBelow12IsRefused) {
  auto f = fetch(net().url("tls11", "/ok"));
  // The check asks for some error text without fixing its label, so the wording may differ between
  // TLS backends.
  EXPECT_FALSE(f.outcome.gotResponse);
  EXPECT_FALSE(f.outcome.sendErr.empty());
}

TEST_F(HttpTest, CompressionCountsDecodedBytesOnlyWhenSwitchedOn) {
  // The second argument of fetch() turns compression on. The body is then counted after decoding,
  // 200000 bytes, while the Content-Encoding header still reads "gzip". With it off the same path
  // answers without that header, which shows that the client did not ask for gzip.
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
  // The lower bound shows that a body arrived; the upper one tells the bytes as received from an
  // inflated body.
  EXPECT_GT(raw.body.size(), 1000u);
  EXPECT_LT(raw.body.size(), 2000000u);
}

TEST_F(HttpTest, TrustedPoolDecidesWhichChainsPass) {
  struct Case {
    const char* server;
    bool ok;
  } withTestCA[] = {{"h2", true}, {"other_ca_port", false}, {"expired", false}, {"wrong_name", false}};
  // These cases need the fixture's usual pool, so they run before trustOnly() changes it. The
  // three failing servers fail for different reasons, an unknown CA, an expired certificate and a
  // wrong name, yet share one label.
  for (const auto& c : withTestCA) {
    auto f = fetch(net().url(c.server, "/ok"));
    EXPECT_EQ(f.outcome.gotResponse, c.ok) << c.server;
    if (!c.ok) {
      EXPECT_EQ(shortErr(f.outcome.sendErr), "tls-cert") << c.server << ": " << f.outcome.sendErr;
    }
  }
  // trustOnly() replaces the pool and does not add to it: the server that failed above now passes,
  // and "h2", which passed, fails.
  test::trustOnly(net().otherCaFile());
  EXPECT_TRUE(fetch(net().url("other_ca_port", "/ok")).outcome.gotResponse);
  auto f = fetch(net().url("h2", "/ok"));
  EXPECT_FALSE(f.outcome.gotResponse);
  EXPECT_EQ(shortErr(f.outcome.sendErr), "tls-cert");
}

TEST_F(HttpTest, FailuresCarryTheLabelAUserExpects) {
  EXPECT_EQ(shortErr(fetch(net().url("closed", "/")).outcome.sendErr), "refused");
  // Here the headers arrive before the connection breaks, so gotResponse is true and the error is
  // in bodyErr. The refused connection above never had an answer, and its error is in sendErr.
  auto reset = fetch(net().url("h1", "/reset"));
  EXPECT_TRUE(reset.outcome.gotResponse);
  EXPECT_FALSE(reset.outcome.bodyEnded);
  EXPECT_EQ(shortErr(reset.outcome.bodyErr), "reset") << reset.outcome.bodyErr;
  auto closed = fetch(net().url("h1", "/close"));
  EXPECT_EQ(shortErr(closed.outcome.bodyErr), "reset") << closed.outcome.bodyErr;
  auto slow = fetch(net().url("h2", "/hang"), false, Context::background().withTimeout(std::chrono::milliseconds(300)));
  EXPECT_EQ(shortErr(slow.outcome.sendErr), "timeout");
  // A megabyte of headers: the client gives up on the answer; nothing was
  // reset or cut short by the server, so the label must not say so.
  auto big = fetch(net().url("h1", "/bigheaders?kb=1024"));
  EXPECT_FALSE(big.outcome.gotResponse);
  EXPECT_NE(shortErr(big.outcome.sendErr), "reset") << big.outcome.sendErr;
  EXPECT_NE(big.outcome.sendErr.find("headers"), std::string::npos) << big.outcome.sendErr;
}

// The first hop's phases when a phase fails or is cut short: each keeps the
// time until it ended, on both TLS backends.
TEST_F(HttpTest, FailedPhasesKeepTheTimeUntilTheyEnded) {
  // The time limit is set when the context is made, so cutIn() is called inside the fetch() call
  // and not ahead of it.
  auto cutIn = [](int ms) { return Context::background().withTimeout(std::chrono::milliseconds(ms)); };
  // A TLS handshake the server never answers, cut by the deadline.
  auto hung = fetch(net().url("tcp_hang", "/", "127.0.0.1"), false, cutIn(400));
  EXPECT_FALSE(hung.outcome.gotResponse);
  // A phase that was reached has a time of 0 or more, and -1 marks one that never started. The TCP
  // connection came up here, so it has a time although the request failed.
  EXPECT_GE(hung.outcome.timing.tcpNs, 0);
  EXPECT_GT(hung.outcome.timing.tlsNs, 200'000'000) << "the handshake ran until the cut";
  EXPECT_LT(hung.outcome.timing.tlsNs, 1'000'000'000);  // the cut is seen within a poll slice, slack for load
  // A handshake that fails on the certificate.
  auto failed = fetch(net().url("expired", "/", "127.0.0.1"));
  EXPECT_FALSE(failed.outcome.gotResponse);
  EXPECT_GE(failed.outcome.timing.tcpNs, 0);
  EXPECT_GT(failed.outcome.timing.tlsNs, 0);
  EXPECT_EQ(failed.outcome.timing.dnsNs, -1) << "an address needs no lookup";
  // A TCP connection that never comes up, cut by the deadline.
  test::StuckPort stuck;
  // The port is stuck at the TCP level, so the 500 ms run out while connecting. The connect phase
  // must hold over 400 ms of them, and TLS, never reached, stays at -1.
  auto silent = fetch("https://127.0.0.1:" + std::to_string(stuck.port()) + "/", false, cutIn(500));
  EXPECT_FALSE(silent.outcome.gotResponse);
  EXPECT_EQ(shortErr(silent.outcome.sendErr), "timeout") << silent.outcome.sendErr;
  EXPECT_GT(silent.outcome.timing.tcpNs, 400'000'000) << "the connect ran until the cut";
  EXPECT_EQ(silent.outcome.timing.tlsNs, -1);
  // A name the system's resolver cannot look up (a label over 63
  // characters fails before any query leaves the machine).
  auto nameless = fetch("https://" + std::string(70, 'a') + ".qv.test/", false, cutIn(3000));
  // A failed lookup still records its time, and the connect phase that would follow it stays at
  // -1.
  EXPECT_FALSE(nameless.outcome.gotResponse);
  EXPECT_GE(nameless.outcome.timing.dnsNs, 0) << nameless.outcome.sendErr;
  EXPECT_EQ(nameless.outcome.timing.tcpNs, -1);
  auto ok = fetch(net().url("h2", "/ok"));
  EXPECT_GT(ok.outcome.timing.tlsNs, 0);
  // ttfbNs is not the length of one phase: it covers the time before the first byte, the handshake
  // included, so it must be the larger of the two.
  EXPECT_GT(ok.outcome.timing.ttfbNs, ok.outcome.timing.tlsNs);
}

TEST_F(HttpTest, DefaultRedirectPolicyFailsAtTheTenth) {
  // Nine redirects are followed to the final page; the tenth is refused with a fixed text. The
  // pair pins the limit from both sides.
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
    // The source hands out pieces of at most 32768 bytes and ends with eof and a return of 0 once
    // 300000 is reached. The total therefore depends on cap: full pieces give 10 x 32768 = 327680
    // bytes, pieces of 16384 give 19 x 16384 = 311296. That is why the checks below compare with
    // sent and not with a fixed number.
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
    // A streamed source has no length known in advance, so no Content-Length may be sent. HTTP/1.1
    // then needs chunked encoding to mark the end of the body; HTTP/2 marks it in its own frames
    // and has no chunked encoding.
    EXPECT_TRUE(last["content_length"].is_null());
    if (std::string(server) == "h1") {
      EXPECT_TRUE(last["chunked"].get<bool>());
    }
  }
}

// Cancelling ends a request within tens of milliseconds whatever it is doing.
TEST_F(HttpTest, CancelEndsEveryPhaseQuickly) {
  // The first case has to wait in a name lookup, so its query must go to the local DNS server and
  // not to the system's resolver.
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
    // This source never sets eof, so the upload cannot finish by itself and the cancel is what
    // ends it. For the other cases src stays empty and the request has no body.
    if (c.upload) src = [](char* dst, size_t cap, bool&) -> size_t {
        std::memset(dst, 'u', cap);
        return cap;
      };
    auto req = newRequest(ctx, c.upload ? "POST" : "GET", c.url, src, &err);
    ASSERT_TRUE(req) << err;
    Clock::time_point cancelledAt{};
    // The 400 ms give the request time to reach the phase under test. The thread starts after the
    // last ASSERT in the loop: a fatal failure returns at once, and destroying a thread that was
    // not joined ends the whole program.
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      cancelledAt = Clock::now();
      ctx.cancel();
    });
    Transport t = newTransport();
    Outcome o = t.send(*req, Handlers{nullptr, [](const char*, size_t) { return true; }});
    auto end = Clock::now();
    // The join must come before cancelledAt is read: the other thread writes it without a lock,
    // and the join puts that write before the read.
    canceller.join();
    double lag = std::chrono::duration<double, std::milli>(end - cancelledAt).count();
    std::printf("  %-26s ended %.1f ms after cancel\n", c.phase, lag);
    EXPECT_LT(lag, 50.0 * 3) << c.phase;  // 50 ms target, slack for a busy machine
    // A request that ended by itself shows up as a negative lag: an end at 300 ms against a cancel
    // at 400 ms gives -100. Without this check such a case would pass the upper limit without
    // testing the cancel.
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
    // A lookup time of 0 or more shows that the fetch looked the name up again instead of reusing
    // an earlier connection.
    EXPECT_GE(f.outcome.timing.dnsNs, 0);
  }
  auto log = net().dnsLog();
  std::vector<std::string> order = log["order"].get<std::vector<std::string>>();
  // One connection per lookup; each lookup may ask for A and AAAA on it.
  std::vector<std::string> perLookup;
  // Folds runs of the same server into one entry, as A and AAAA queries of one lookup go to the
  // same place. A log of dns1, dns1, dns2, dns2, dns1 becomes dns1, dns2, dns1. This works because
  // neighbouring lookups use different servers; with a single server they would merge.
  for (auto& s : order)
    if (perLookup.empty() || perLookup.back() != s) perLookup.push_back(s);
  EXPECT_EQ(perLookup, (std::vector<std::string>{"dns1", "dns2", "dns1"}));
  // This fetch comes after the log was read, so its queries do not disturb the order checked
  // above.
  auto nx = fetch("https://nx.qv.test:" + std::to_string(net().port("h2")) + "/ok");
  EXPECT_EQ(shortErr(nx.outcome.sendErr), "dns") << nx.outcome.sendErr;
}

TEST_F(HttpTest, RedirectsToOtherSchemesEndTheCallBeforeAnythingIsSent) {
  net().reset();
  std::string gopher = "gopher://127.0.0.1:" + std::to_string(net().port("http")) + "/_hello";
  std::string file = "file:///etc/hostname";
  for (const std::string& to : {gopher, file}) {
    for (bool ownRule : {false, true}) {
      Transport t = newTransport();
      // The custom rule allows this redirect by its count, yet the scheme must still be refused.
      // So the scheme check does not depend on which redirect rule is in place.
      if (ownRule) t.redirect = [](int n) { return n < 6; };
      std::string err;
      auto req = newRequest(Context::background(), "GET", net().url("h2", "/redirect/1?to=" + to), nullptr, &err);
      ASSERT_TRUE(req) << err;
      std::string body;
      Outcome o = t.send(*req, Handlers{nullptr, [&](const char* d, size_t n) {
                                          body.append(d, n);
                                          return true;
                                        }});
      EXPECT_FALSE(o.gotResponse) << to;
      EXPECT_NE(o.sendErr.find("unsupported protocol scheme"), std::string::npos) << o.sendErr;
      EXPECT_EQ(body, "");
    }
  }
  // The gopher address points at the port of the plain server, so following it would have left an
  // "http" entry among the connections. The reset at the start keeps connections of earlier tests
  // out of this check.
  EXPECT_FALSE(net().stats()["connections"].contains("http")) << "nothing was sent to the plain server";
}

// A followed redirect's own body is not read to its end: a long one, or one
// of unknown length, not at all; a short one for a moment at most.
TEST_F(HttpTest, ARedirectsBodyDoesNotHoldTheCall) {
  struct Case {
    const char* what;
    const char* query;
  } cases[] = {
      {"1 MB declared, 10 KB/s", "bps=10000&bytes=1000000"},
      {"1 MB undeclared, 10 KB/s", "bps=10000&bytes=1000000&cl=0"},
      {"3 KB declared, 300 B/s", "bps=300&bytes=3000"},
  };
  // Reading these bodies to the end would take far longer than allowed: 1000000 bytes at 10000 a
  // second is 100 s, and 3000 bytes at 300 a second is 10 s. Both exceed the 6 s deadline and the
  // 2.5 s checked below.
  for (const char* server : {"h1", "h2"})
    for (const auto& c : cases) {
      auto t0 = Clock::now();
      auto f = fetch(net().url(server, std::string("/drip?status=302&location=/ok&") + c.query), false,
                     Context::background().withTimeout(std::chrono::seconds(6)));
      double ms = msSince(t0);
      EXPECT_TRUE(f.outcome.bodyEnded) << server << " " << c.what << ": " << f.outcome.sendErr << f.outcome.bodyErr;
      EXPECT_EQ(f.response.status, 200) << server << " " << c.what;
      EXPECT_NE(f.response.finalURL.find("/ok"), std::string::npos);
      EXPECT_LT(ms, 2500.0) << server << " " << c.what;
    }
}

// With gzip asked for, only gzip is decoded; a body the server sent in
// another encoding is handed over as it came.
TEST_F(HttpTest, UnsolicitedEncodingsArriveAsSent) {
  // Builds 3000 bytes that run through all 256 values, since the odd factor repeats only after 256
  // steps. Zero bytes and bytes above 127 are among them, so text handling on the way would show.
  std::string raw;
  for (int i = 0; i < 3000; ++i) raw += static_cast<char>((i * 7919) % 256);
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  // Base64 by hand, for the JSON script: three bytes are packed into 24 bits and cut into four
  // 6-bit indexes. The first bytes 0, 239, 222 give the indexes 0, 14, 63, 30, which is "AO/e". As
  // 3000 divides by 3, no padding occurs at this size, and the result has 4000 characters.
  for (size_t i = 0; i < raw.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
    enc += b64[(v >> 18) & 63];
    enc += b64[(v >> 12) & 63];
    enc += i + 1 < raw.size() ? b64[(v >> 6) & 63] : '=';
    enc += i + 2 < raw.size() ? b64[v & 63] : '=';
  }
  // The last value names gzip, but with br on top of it. It must be left alone as well, so finding
  // the word gzip in the header is not enough to start decoding.
  for (const char* encoding : {"br", "deflate", "qv-unknown", "gzip, br"}) {
    // The hash gives each encoding a path of its own and keeps the comma and space of "gzip, br"
    // out of the URL.
    std::string path = "/encoded/" + std::to_string(std::hash<std::string>{}(encoding) % 100000);
    net().script({{"path", path},
                  {"status", 200},
                  {"headers", {{"content-type", "text/html"}, {"content-encoding", encoding}}},
                  {"body_base64", enc}});
    for (const char* server : {"h1", "h2"}) {
      auto f = fetch(net().url(server, path), true);
      EXPECT_TRUE(f.outcome.bodyEnded) << encoding << " " << server << ": " << f.outcome.bodyErr;
      EXPECT_EQ(f.body, raw) << encoding << " " << server;
      EXPECT_EQ(f.response.header("Content-Encoding"), encoding);
    }
  }
}

TEST_F(HttpTest, SpacesInThePathAreSentEncoded) {
  net().reset();
  auto f = fetch(net().url("h2", "/a b/c?tag=sp&x=1 2"));
  EXPECT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
  // The server files the last request under its tag parameter, so "sp" finds this one and "loc"
  // the redirected one below.
  EXPECT_EQ(net().stats()["last"]["sp"]["url"], "/a%20b/c?tag=sp&x=1%202");
  // A Location with a space is followed the same way.
  auto r = fetch(net().url("h1", "/redirect/1?to=/x%20y%3Ftag%3Dloc"));
  // In the query, %3F and %3D keep "?" and "=" inside the value of "to". Decoded, the target is
  // "/x y?tag=loc", and its space must be encoded again when the client follows it.
  EXPECT_TRUE(r.outcome.gotResponse) << r.outcome.sendErr;
  EXPECT_EQ(net().stats()["last"]["loc"]["url"], "/x%20y?tag=loc");
}

// A proxy address without a port means the scheme's own port: 80 for http.
TEST_F(HttpTest, ProxyAddressWithoutAPortMeansPort80) {
  struct Case {
    std::string url, scheme, host, port;
  } cases[] = {
      {"http://127.0.0.1", "http", "127.0.0.1", "80"},
      {"http://proxy.example:3128", "http", "proxy.example", "3128"},
      {"https://proxy.example", "https", "proxy.example", "443"},
      {"socks5://127.0.0.1", "socks5", "127.0.0.1", "1080"},
  };
  for (const auto& c : cases) {
    ProxyEndpoint e = proxyEndpoint(c.url);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.scheme + " " + e.host + " " + e.port, c.scheme + " " + c.host + " " + c.port) << c.url;
  }
  // Binding port 80 may need rights the machine does not grant. The skip leaves the test at this
  // point, so the parsing cases above run in either case.
  if (!net().info()["proxy80_host"].is_string()) GTEST_SKIP() << "port 80 could not be bound";
  std::string host = net().info()["proxy80_host"].get<std::string>();
  for (const std::string& proxy : {"http://" + host, "http://" + host + "/"}) {
    netenv::setSystemProxyAddress(proxy);
    net().reset();
    auto f = fetch("https://site.qv.test:" + std::to_string(net().port("h2")) + "/ok");
    EXPECT_TRUE(f.outcome.gotResponse) << proxy << ": " << f.outcome.sendErr;
    // One entry in the proxy's record shows that the request went through port 80; a good answer
    // alone could also come from a direct connection.
    EXPECT_EQ(net().stats()["proxy"].size(), 1u) << proxy;
  }
  netenv::setSystemProxyAddress(std::nullopt);
}

// The proxy's answer to CONNECT belongs to no phase: the TLS phase is the
// handshake inside the tunnel.
TEST_F(HttpTest, TheTunnelsSetUpIsNotTimedAsTheHandshake) {
  netenv::setSystemProxyAddress("http://127.0.0.1:" + std::to_string(net().port("proxy")));
  net().reset();
  net().controlPost("/delays", R"({"proxy_connect_ms":300})");
  auto f = fetch("https://site.qv.test:" + std::to_string(net().port("h2")) + "/ok");
  ASSERT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
  EXPECT_GE(f.outcome.timing.tcpNs, 0);
  // Both phases must stay under 200 ms, less than the 300 ms the proxy waits, so the wait cannot
  // hide in either. It has to appear in ttfbNs, which is checked to be above 300 ms.
  EXPECT_LT(f.outcome.timing.tcpNs, 200'000'000);
  EXPECT_GT(f.outcome.timing.tlsNs, 0);
  EXPECT_LT(f.outcome.timing.tlsNs, 200'000'000) << "the 300 ms wait for the tunnel is not the handshake";
  EXPECT_GT(f.outcome.timing.ttfbNs, 300'000'000);
  netenv::setSystemProxyAddress(std::nullopt);
}

// The connection and the TLS handshake each have a 5 s limit of their own;
// waiting for the proxy's tunnel counts in neither.
TEST_F(HttpTest, ConnectAndHandshakeHaveLimitsOfTheirOwn) {
  netenv::setSystemProxyAddress("http://127.0.0.1:" + std::to_string(net().port("proxy")));
  net().reset();
  // Together the two delays take 5.5 s, more than 5 s, so one limit shared by the tunnel and the
  // handshake would fail the first fetch. The 12 s deadline is long enough not to interfere.
  net().controlPost("/delays", R"({"proxy_connect_ms":2500,"tls_slow_ms":3000})");
  // 2.5 s for the tunnel and 3 s for the handshake: both within their limits.
  auto slow = fetch(net().url("tls_slow", "/ok", "site.qv.test"), false,
                    Context::background().withTimeout(std::chrono::seconds(12)));
  EXPECT_TRUE(slow.outcome.gotResponse) << slow.outcome.sendErr;
  // A handshake that never ends is given up 5 s after it started, not 5 s
  // after the connection to the proxy.
  auto t0 = Clock::now();
  auto hung = fetch(net().url("tcp_hang", "/", "site.qv.test"), false,
                    Context::background().withTimeout(std::chrono::seconds(12)));
  double ms = msSince(t0);
  EXPECT_FALSE(hung.outcome.gotResponse);
  EXPECT_EQ(shortErr(hung.outcome.sendErr), "timeout") << hung.outcome.sendErr;
  // The word "handshake" shows that the handshake's own limit ended the call and not the context's
  // deadline, which would also be labelled "timeout".
  EXPECT_NE(hung.outcome.sendErr.find("handshake"), std::string::npos) << hung.outcome.sendErr;
  // The tunnel takes 2.5 s and the handshake limit 5 s, so the end is due at about 7.5 s. A limit
  // counted from the connection to the proxy would end near 5 s and fail the lower bound; the
  // upper one leaves 2 s for a busy machine.
  EXPECT_GT(ms, 7300.0);
  EXPECT_LT(ms, 9500.0);
  netenv::setSystemProxyAddress(std::nullopt);
}

TEST_F(HttpTest, SystemProxyCarriesTheRequest) {
  netenv::setSystemProxyAddress("http://127.0.0.1:" + std::to_string(net().port("proxy")));
  net().reset();
  auto f = fetch("https://site.qv.test:" + std::to_string(net().port("h2")) + "/ok");
  EXPECT_TRUE(f.outcome.gotResponse) << f.outcome.sendErr;
  auto proxied = net().stats()["proxy"];
  // The size is asserted first because the next check reads element 0. That element must hold the
  // host name, which shows that the client passed the name on to the proxy and not an address it
  // had looked up.
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_NE(proxied[0]["target"].get<std::string>().find("site.qv.test"), std::string::npos);
  netenv::setSystemProxyAddress(std::nullopt);
}

}  // namespace
}  // namespace quorvel
