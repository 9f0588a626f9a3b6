/*
 * Probes one site with a single GET and turns the outcome into a SiteResult. Handlers collect the
 * response and a capped body while the request runs; afterwards the phase times are copied, and
 * the result is filled either as a failure or as an answer with its block verdict. Each return
 * path cancels the probe's context first.
 */
#include "sites/probe.h"

#include "netaccess/address.h"
#include "netaccess/http.h"
#include "result/labels.h"
#include "targets/block.h"

namespace quorvel {

namespace {
constexpr auto kProbeBudget = std::chrono::seconds(6);
constexpr size_t kBodyCap = 307200;
constexpr int kMaxRequests = 6;  // the sixth redirect response is the answer
}  // namespace

SiteResult probeSite(const Context& ctx, const Config& cfg, const std::string& id, const std::string& name,
                     const std::string& url, const std::string& group) {
  SiteResult r;
  r.ID = id;
  r.Name = name;
  r.URL = url;
  r.Group = group;

  Transport tr = newTransport();
  tr.gzip = true;
  // Called with the requests made so far: 5 allows another, 6 stops.
  tr.redirect = [](int requestsSoFar) { return requestsSoFar < kMaxRequests; };
  Context probe = ctx.withTimeout(kProbeBudget);

  std::string err;
  auto req = newRequest(probe, "GET", url, nullptr, &err);
  if (!req) {
    r.Err = shortErr(err);
    probe.cancel();
    return r;
  }

  Response final;
  std::string body;
  auto start = Clock::now();
  Outcome out = tr.send(*req, Handlers{
                                  [&](const Response& resp) {
                                    final = resp;
                                    return true;
                                  },
                                  [&](const char* data, size_t len) {
                                    // The body never exceeds the cap, so this cannot wrap below
                                    // zero. With 300000 bytes held, a 16384-byte chunk adds 7200,
                                    // and returning false then ends the transfer.
                                    size_t room = kBodyCap - body.size();
                                    body.append(data, std::min(room, len));
                                    return body.size() < kBodyCap;
                                  },
                              });
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();

  // A negative time means the phase has no measurement, and its field keeps its default.
  if (out.timing.dnsNs >= 0) r.DNSms = msFromNanos(out.timing.dnsNs);
  if (out.timing.tcpNs >= 0) r.TCPms = msFromNanos(out.timing.tcpNs);
  if (out.timing.tlsNs >= 0) r.TLSms = msFromNanos(out.timing.tlsNs);
  if (out.timing.ttfbNs >= 0) r.TTFBms = msFromNanos(out.timing.ttfbNs);

  if (!out.gotResponse) {
    r.Err = shortErr(out.sendKind, out.sendErr);
    // noteUntrustedTLS counts these fields later.
    if (r.Err == labels::kTlsCert && out.presented.seen) {
      r.PresentedSeen = true;
      r.PresentedIssuer = out.presented.issuer;
      r.PresentedNamesHost = out.presented.namesHost;
      r.PresentedName = out.presented.name;
    }
    r.TotalMs = msFromNanos(elapsed);
    probe.cancel();
    return r;
  }
  // A body cut by the deadline or a broken connection is not reported: what
  // arrived counts.
  r.Family = familyOf(out.primaryIP);
  r.Status = final.status;
  // Without a certificate the issuer stays empty, and detectFilter skips the site.
  if (final.tls && final.hasCertificate) r.Issuer = final.issuer;
  r.Bytes = static_cast<int64_t>(body.size());
  r.TotalMs = msFromNanos(elapsed);
  // OK means that a response arrived, so a 404 or a block page sets it too.
  r.OK = true;
  r.Blocked = looksBlocked(cfg, final.status, final.finalURL, final.header("Content-Type"), body);
  probe.cancel();
  return r;
}

}  // namespace quorvel
