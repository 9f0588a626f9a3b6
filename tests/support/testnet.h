// TestNet: the scripted loopback servers that the integration tests talk to.
//
// One Node.js process (tools/testnet/testnet.js, built-in modules only) runs
// every server on an ephemeral port of 127.0.0.1 (h2_v6 on ::1). TestNet
// starts it, waits for its one-line JSON "ready" report, and stops it on
// destruction. The child also exits by itself when this process dies: it
// watches its stdin, a pipe whose only writer is this object.
//
// Thread safety: get() is safe to call from any thread; the accessors are
// const and safe once construction returned. control*() may be called from
// several threads (each call opens its own connection).
//
// Servers (names for port() and url()); every HTTP(S) server serves the same
// routes, and every certificate below except the leaf of other_ca_port, the
// expired one and the wrong-name one verifies against caFile():
//   h2             HTTPS, ALPN h2 + http/1.1, leaf for localhost, qv.test,
//                  *.qv.test, 127.0.0.1 and ::1, issued by the test root
//   h2_v6          the same on [::1] (null in info(), port() throws, without ::1);
//                  the network holds its number on 127.0.0.1 as well, so no
//                  other network's server, reached as localhost, shares it
//   h1             HTTPS, ALPN http/1.1 only, same leaf
//   http           plain HTTP/1.1
//   tls11          HTTPS that only allows TLS 1.0 and 1.1 (must be refused)
//   tls_hang       finishes the TLS handshake, then never answers
//   tcp_hang       accepts TCP, never sends a byte (TLS never starts)
//   closed         a port that was bound and released, below the range the kernel
//                  hands out to other servers: connecting is refused
//   issuer_two_o   leaf issued by "O=First Org, O=Second Org, CN=Two Org Issuing CA"
//                  -> issuer text "First Org Second Org / Two Org Issuing CA"
//   issuer_cn_only leaf issued by "CN=Lone Name Issuing CA" -> "/ Lone Name Issuing CA"
//   issuer_none    leaf issued by "C=IL, OU=Nameless Unit" -> "/"
//                  (the three issuers are intermediates under the test root;
//                  the servers send leaf + intermediate)
//   expired        leaf valid only in January 2020, test root
//   wrong_name     leaf for wrong.invalid only, test root
//   other_ca_port  normal names, issued by the unrelated root otherCaFile()
//   portal         leaf for login.portal.invalid only, issued by the unrelated
//                  root: a login portal's certificate, shown for any site
//   tls_nocipher   HTTPS (TLS 1.2 at most) offering only unencrypted suites,
//                  which no client offers: no cipher suite in common
//   tls_alert      answers the ClientHello with a fatal internal_error alert (80)
//   tls_bigcert    HTTPS whose leaf is about 358 KB (thousands of names)
//   tls_dh1024     HTTPS (TLS 1.2 at most, RSA leaf) with only a finite-field
//                  DHE suite over a 1024-bit group
//   proxy          HTTP forward proxy (CONNECT and absolute-form GET) to
//                  loopback, localhost and *.qv.test destinations only; other
//                  targets get 403. Requests are listed in /stats "proxy".
//   tls_slow       HTTPS (http/1.1) whose handshake starts only after the
//                  "tls_slow_ms" delay (POST /delays) once TCP is accepted
//   dns1, dns2     DNS servers on 127.0.0.1, UDP and TCP on the same port
//   dns3           the same on 127.0.0.2
//   dns6           the same on ::1 (null in info(), port() throws, without ::1)
//   proxy80_host   not a port: info()["proxy80_host"] is a random 127.x address
//                  whose port 80 runs the proxy too, or null where port 80
//                  cannot be bound
//   proxy1080_host not a port: another random 127.x address, whose port 1080
//                  runs the proxy too, counted in /stats "connections" as
//                  "proxy1080"; null when no address could be bound
//   control        plain HTTP control API (below)
// Files (file()): "ca" (test root), "other_ca" (unrelated root), "all_ca"
// (both), "dir" (the scratch directory).
//
// Routes (path-based, on every HTTP/HTTPS server; "?tag=T" on any request, or
// an "X-Qv-Tag: T" header, records that request under "last"[T] in /stats):
//   /ok                     200 small text/html page
//   /status/NNN             that status; ?ct= content type, ?body= body text
//   /bytes/N                N bytes, Content-Length; byte i is i % 251; ?ct=
//   /chunked/N              the same bytes without Content-Length (chunked on 1.1)
//   /endless                zeros as fast as the client reads, until it leaves
//   /slowheaders/MS         the answer after MS ms
//   /slowbody/MS            headers at once, the 10-byte body after MS ms
//   /drip?bps=N&bytes=M     M bytes (default 10 s worth) at N bytes/s, 20 slices/s;
//                           &status=302&location=URL makes it a redirect whose
//                           body trickles; &cl=0 leaves the length undeclared
//                           &burst=B&at=MS adds B bytes in one write MS ms after
//                           the headers, &at_epoch=MS at that wall-clock time
//                           (ms since 1970) instead (Content-Length M + B);
//                           each is listed in /stats "drips" with the bytes
//                           written so far
//   /bigheaders?kb=N        200 with N (default 1024) headers of 1 KB each, then
//                           "ok\n" (HTTP/1.1 servers only: h1, http, tls servers)
//   /deepjson?depth=N       arrays nested N deep (default 1,000,000), application/json
//   /hang                   never answers
//   /reset                  headers (Content-Length 100000) and 1000 bytes, then
//                           RST (HTTP/2: RST_STREAM INTERNAL_ERROR)
//   /close                  headers (Content-Length 100000) and 1000 bytes, then a
//                           clean close of the connection (early EOF)
//   /redirect/N             302 chain /redirect/N -> ... -> /redirect/1 -> /ok
//                           (N redirects); ?to=URL replaces the final /ok,
//                           ?code=301|303|307|308 the status; the query rides along
//   /loop                   302 to itself forever
//   /gzip/N                 N pattern bytes, gzip-encoded only when the request's
//                           Accept-Encoding names gzip (Content-Encoding: gzip)
//   /gzipbomb               about 100 KB of gzip that inflates to 100 MiB of zeros,
//                           always with Content-Encoding: gzip, text/html
//   /headers                JSON {"http":"1.1"|"2.0","method","path","authority",
//                           "headers":[[name,value],...]} in the order received
//                           (HTTP/2 pseudo-headers left out)
//   /sink, /__up            reads the whole body, answers 200 with the byte count
//                           as text; each upload is listed in /stats "uploads"
//   /sink413                reads the whole body, answers 413
//   /__down?bytes=N         N zero bytes, Content-Length N
//   /generate_204           204
//   /block                  200 text/html block page containing "blockpage"
//   /html?size=N            200 text/html page of N bytes (default 2048); ?ct=
//   /json/NAME              fixture JSON: geo-ok, geo-v6, geo-noip, whois-ok,
//                           whois-empty (see tools/testnet/routes.js)
//   /cdn-cgi/trace          name=value lines: fl, h, ip (the client's address),
//                           ts, visit_scheme, uag, colo, sliver, http, loc=IL, tls,
//                           sni, warp, gateway, rbi, kex
//   /conn                   JSON about the carrying connection: conn_id,
//                           requests_on_conn, http, tls, alpn, remote_port
//   anything else           404 — unless scripted (below), which wins over all
//
// Control API (controlGet/controlPost; JSON bodies):
//   GET  /stats    {"requests":{path:n},"by_server":{server:{path:n}},
//                   "connections":{server:n accepted TCP},
//                   "alpn":{server:{"h2"|"http/1.1"|"none":n handshakes}},
//                   "uploads":[{server,path,http,bytes,ms,tag,content_length|null,chunked}],
//                   "drips":[{server,tag,total,sent}],
//                   "last":{tag:request},"last_by_path":{path:request},
//                   "proxy":[{method,target,ok}],"scripts_served":{path:n}}
//                  where request = {server,method,url,http,authority,headers,tag}
//   GET  /dns/log  {"servers":{"dns1":{total,udp,tcp,tcp_connections,
//                   names:{name:n},queries:[{name,type,proto}]},"dns2":...},
//                   "order":["dns1","dns2",...]}  (names lower-cased)
//   POST /script   {"path":"/v1/ip/geo.json","server":"h2"(optional),
//                   "status":200,"headers":{},"body":"text"|json value,
//                   "body_base64":"...","body_file":"line/fixtures/x.json"
//                   (a file under tests/, served byte for byte),
//                   "delay_ms":0,"hang":false,
//                   "trickle_bps":n (the body paced, 20 slices a second)}
//                  or {"path":...,"responses":[answer,...]} served in order, the
//                  last repeating; or an array of such objects. Default
//                  content type application/json.
//   POST /dns/set  {"name":"x.example","server":"dns1"(optional),"a":[...],
//                   "aaaa":[...],"ptr":"name"|["name",...],"rcode":"NXDOMAIN"|"SERVFAIL"|n,
//                   "drop":true,"delay_ms":n,"ttl":n,"truncate_udp":true}
//   POST /delays   {"proxy_connect_ms":n} delays the proxy's answer to
//                  CONNECT; {"tls_slow_ms":n} the handshake of tls_slow
//   POST /reset    clears counters, logs, scripts, DNS overrides and delays
//   GET  /ready    the ready line again
//
// DNS table (every server; unknown names get NXDOMAIN; "*.qv.test" covers
// every name under qv.test without an entry of its own; TTL 60):
//   localhost, qv.test, *.qv.test   A 127.0.0.1, AAAA ::1
//   v4.qv.test                      A 127.0.0.1 only (AAAA: no answers)
//   v6.qv.test                      AAAA ::1 only
//   nx.qv.test                      NXDOMAIN
//   servfail.qv.test                SERVFAIL
//   drop.qv.test                    never answered
//   slow.qv.test                    answered after 300 ms
//   tc.qv.test                      UDP: empty answer with TC set; TCP: normal
//   1.0.0.127.in-addr.arpa          PTR host.qv.test.
//   1.0.0...0.ip6.arpa (::1)        PTR host6.qv.test.
#ifndef QUORVEL_TESTS_SUPPORT_TESTNET_H_
#define QUORVEL_TESTS_SUPPORT_TESTNET_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::test {

class TestNet {
 public:
  // The process-wide instance, started on first use and stopped at exit.
  // Throws std::runtime_error (every time) when it could not be started.
  static TestNet& get();

  // Starts a private instance; throws std::runtime_error when the child does
  // not report ready within 20 s. Most tests use get() instead.
  TestNet();
  ~TestNet();
  TestNet(const TestNet&) = delete;
  TestNet& operator=(const TestNet&) = delete;

  // The port of a server named in the table above; throws std::out_of_range
  // for an unknown name.
  int port(std::string_view server) const;
  // A file path ("ca", "other_ca", "all_ca", "dir").
  std::string file(std::string_view name) const;
  std::string caFile() const { return file("ca"); }
  std::string otherCaFile() const { return file("other_ca"); }

  // "https://HOST:PORT/path" ("http://" for the "http" and "proxy" servers);
  // host defaults to localhost, "::1" is bracketed.
  std::string url(std::string_view server, std::string_view path,
                  std::string_view host = "localhost") const;
  // "127.0.0.1:PORT" of a DNS server, for resolver configuration.
  std::string dnsAddress(std::string_view server) const;

  // The parsed ready line.
  const nlohmann::json& info() const { return info_; }
  pid_t pid() const { return pid_; }

  // Blocking HTTP/1.0 exchange with the control port. Return the body; throw
  // std::runtime_error on a transport failure, a timeout or a status other
  // than 200.
  std::string controlGet(std::string_view path,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::string controlPost(std::string_view path, std::string_view body,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  nlohmann::json stats() const { return nlohmann::json::parse(controlGet("/stats")); }
  nlohmann::json dnsLog() const { return nlohmann::json::parse(controlGet("/dns/log")); }
  void reset() const { controlPost("/reset", ""); }
  void script(const nlohmann::json& answer) const { controlPost("/script", answer.dump()); }
  void setDns(const nlohmann::json& entry) const { controlPost("/dns/set", entry.dump()); }

  // Stops the child: closes its stdin, waits up to 3 s for it to leave, then
  // SIGKILL. Returns the wait status (exit 0 means it left because its stdin
  // closed). Idempotent; later calls return the first status.
  int stop();

 private:
  // One HTTP/1.0 exchange with a loopback port (per platform).
  static std::string exchange(int port, const std::string& request, std::chrono::milliseconds timeout);

  nlohmann::json info_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int status_ = -1;
  std::string dir_;
};

}  // namespace quorvel::test

#endif  // QUORVEL_TESTS_SUPPORT_TESTNET_H_
