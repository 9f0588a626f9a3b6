#include "netaccess/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "netaccess/netenv.h"
#include "netaccess/proxy.h"
#include "netaccess/resolver.h"
#include "netaccess/scheme.h"
#include "netaccess/send_pace.h"
#include "netaccess/tls.h"
#include "netaccess/transfer_failure.h"
#include "netaccess/wait_decision.h"
#include "platform/platform.h"
#include "result/ascii.h"
#include "result/labels.h"

namespace quorvel {

namespace {

const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
const char* const kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char* const kAcceptLanguage = "he-IL,he;q=0.9,en-US;q=0.8,en;q=0.7";

constexpr int kDefaultMaxRedirects = 10;
constexpr long kPollSliceMs = kWaitSlice.count();
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
// A followed redirect's own body is read only when it is declared this small
// (so its connection can carry the next request), and for at most this long.
constexpr long long kRedirectBodyLimit = 4096;
constexpr auto kRedirectBodyTime = std::chrono::seconds(1);

struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  std::string get(CURLUPart part) {
    char* p = nullptr;
    if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p) return "";
    std::string s(p);
    curl_free(p);
    return s;
  }
};

bool isIPLiteral(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Spaces after the scheme and host are sent percent-encoded, as a browser
// does; a space in the host still makes the URL unusable.
std::string encodeSpaces(const std::string& url) {
  if (url.find(' ') == std::string::npos) return url;
  size_t from = 0;
  auto sep = url.find("://");
  if (sep != std::string::npos) from = sep + 3;
  else if (url.rfind("//", 0) == 0) from = 2;
  else from = std::string::npos;  // a relative reference: no host in it
  if (from != std::string::npos) {
    from = url.find_first_of("/?#", from);
    if (from == std::string::npos) return url;
  } else {
    from = 0;
  }
  std::string out = url.substr(0, from);
  for (size_t i = from; i < url.size(); ++i) {
    if (url[i] == ' ') out += "%20";
    else out += url[i];
  }
  return out;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The one way a header is looked up: its name compared ignoring case, its
// first value taken. Null when absent.
const std::string* findHeader(const Headers& headers, const std::string& name) {
  for (auto& [k, v] : headers)
    if (asciiEqualsNoCase(k, name)) return &v;
  return nullptr;
}

// The body length a response declares; -1 when it declares none, or
// declares differing lengths (a message whose length cannot be trusted,
// RFC 9110 section 8.6; identical repeats are one length).
long long declaredLength(const Headers& headers) {
  const std::string* first = findHeader(headers, "Content-Length");
  if (!first) return -1;
  for (auto& [k, v] : headers)
    if (asciiEqualsNoCase(k, "Content-Length") && v != *first) return -1;
  return std::atoll(first->c_str());
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace

void Request::setHeader(const std::string& name, const std::string& value) {
  bool placed = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (asciiEqualsNoCase(it->first, name)) {
      if (!placed) {
        it->second = value;
        placed = true;
        ++it;
      } else {
        it = headers.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!placed) headers.emplace_back(name, value);
}

std::optional<Request> newRequest(const Context& ctx, const std::string& method, const std::string& url,
                                  BodySource body, std::string* err) {
  auto fail = [&](const std::string& e) -> std::optional<Request> {
    if (err) *err = e;
    return std::nullopt;
  };
  if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos)
    return fail("net/http: invalid method \"" + method + "\"");
  // libcurl reads the URL up to its first zero byte, so a URL holding one
  // would be recorded as one address and sent as another.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return fail("parse \"" + url.substr(0, url.find('\0')) + "\": net/url: invalid control character in URL");
  UrlHandle u;
  std::string sent = encodeSpaces(url);
  // Any scheme parses, so that one we do not speak is named as such on
  // every build of libcurl.
  CURLUcode rc = curl_url_set(u.u, CURLUPART_URL, sent.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("parse \"" + url + "\": " + curl_url_strerror(rc));
  std::string scheme = asciiLower(u.get(CURLUPART_SCHEME));
  if (!speaksScheme(sent)) return fail("unsupported protocol scheme \"" + scheme + "\"");
  if (u.get(CURLUPART_HOST).empty()) return fail("http: no Host in request URL");
  Request r;
  r.ctx = ctx;
  r.method = method;
  r.url = sent;
  r.body = std::move(body);
  r.setHeader("User-Agent", kUserAgent);
  r.setHeader("Accept", kAccept);
  r.setHeader("Accept-Language", kAcceptLanguage);
  r.setHeader("Cache-Control", "no-cache");
  return r;
}

std::string Response::header(const std::string& name) const {
  const std::string* v = findHeader(headers, name);
  return v ? *v : "";
}

struct Transport::Impl {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  // Addresses our own resolver found, by "host:port": like a dialer, the
  // transport looks a name up when it first connects to it, not again for
  // every request that reuses the connection.
  std::vector<std::pair<std::string, std::string>> resolved;
  tls::Handshake handshake;
  // The sockets the current request opened that are still open: what tells
  // when a connection is up, which libcurl itself reports only once the
  // connection's TLS handshake is done too.
  std::vector<curl_socket_t> sockets;
  // Every socket of the transport still open, whichever call opened it: a
  // request on a kept connection is on one of these.
  std::vector<curl_socket_t> alive;
  // The socket handed to the current call's onSocket, and that call's
  // handlers, so that its closing is told before it happens.
  curl_socket_t reported = CURL_SOCKET_BAD;
  const Handlers* current = nullptr;
  // libcurl keeps this pointer between calls; it lives as long as the handle.
  char errbuf[CURL_ERROR_SIZE] = {};
  ~Impl() {
    // Tearing down the multi handle closes the transport's idle connections.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

Transport::Transport() : impl(std::make_unique<Impl>()) {}
Transport::~Transport() = default;
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;

Transport newTransport() { return Transport(); }

std::function<bool(const char* data, size_t len)> keepBodyUpTo(std::string& body, size_t cap) {
  return [&body, cap](const char* data, size_t len) {
    body.append(data, std::min(len, cap - std::min(cap, body.size())));
    return body.size() < cap;
  };
}

namespace {

// How a hop stands once its response's headers are complete: what it does
// with the body, and what the call makes of it when the transfer ends.
enum class HopEnd {
  open,              // no complete response yet
  redirect,          // a redirect to follow: its small body is drained
  tooManyRedirects,  // a redirect past the limit: the call's error
  tlsTooOld,         // the connection's TLS version is too old: the call's error
  reading,           // the final response: its body goes to the caller
  declined,          // the final response, whose body the caller did not want
  stopped,           // the final response, whose body the caller stopped reading
};

bool isFinal(HopEnd e) { return e == HopEnd::reading || e == HopEnd::declined || e == HopEnd::stopped; }

// State of one hop (one request of a redirect chain) as the callbacks see it.
struct Hop {
  const Handlers* handlers = nullptr;
  CURL* easy = nullptr;
  std::string url;
  bool mayFollow = true;  // false when a redirect cannot be followed (a streamed body)
  int requestsSoFar = 0;
  const RedirectRule* rule = nullptr;
  BodySource* body = nullptr;
  bool gzip = false;  // gzip asked for: only a gzip body is decoded

  // The response being received.
  int status = 0;
  Headers headers;
  HopEnd end = HopEnd::open;
  std::string location;  // of a redirect to follow

  // A proxy's answer to CONNECT ends the tunnel's setup; nothing of it is
  // the response.
  Clock::time_point tunnelAt{};  // when the tunnel was granted
  int tunnelStatus = 0;
  // When a followed redirect's headers were complete; its body is drained
  // for a short while at most.
  Clock::time_point redirectAt{};
  long long redirectBody = 0;

  // Bumped by every callback that hands bytes in or out: how the driving
  // loop tells a round that moved the transfer from one that did not.
  uint64_t moved = 0;
  // How finely the body is handed over, and how much of it so far.
  SendPace pace;
  int64_t bodyBytes = 0;
};

bool requestSent(CURL* e) {
  curl_off_t pre = 0;
  curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pre);
  return pre > 0;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Decides the hop's end once its final headers are in; the value onHeader
// returns (0 ends the transfer).
size_t onHeadersDone(Hop* h, size_t len) {
  const std::string* loc = findHeader(h->headers, "Location");
  bool redirect = isRedirectStatus(h->status) && loc && !loc->empty();
  if (redirect && (h->status == 307 || h->status == 308) && !h->mayFollow) redirect = false;
  if (redirect) {
    if (*h->rule) {
      redirect = (*h->rule)(h->requestsSoFar);
    } else if (h->requestsSoFar >= kDefaultMaxRedirects) {
      h->end = HopEnd::tooManyRedirects;
      return 0;
    }
  }
  if (redirect) {
    h->end = HopEnd::redirect;
    h->location = *loc;
    h->redirectAt = Clock::now();
    // A body that is not declared small is not read: the next request
    // goes out at once, on a new connection.
    long long declared = declaredLength(h->headers);
    if (declared < 0 || declared > kRedirectBodyLimit) return 0;
    return len;
  }
  if (h->gzip) {
    // Only gzip was asked for and only gzip is decoded; a body sent in any
    // other encoding reaches the caller as it came.
    const std::string* enc = findHeader(h->headers, "Content-Encoding");
    std::string e = enc ? asciiLower(asciiTrim(*enc)) : "";
    if (!e.empty() && e != "gzip" && e != "x-gzip") curl_easy_setopt(h->easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  tls::PeerInfo peer = tls::peerInfo(h->easy);
  if (peer.tls && !peer.versionOK) {
    h->end = HopEnd::tlsTooOld;
    return 0;
  }
  h->end = HopEnd::reading;
  Response r;
  r.status = h->status;
  r.finalURL = h->url;
  r.headers = h->headers;
  r.tls = peer.tls;
  r.hasCertificate = peer.hasCertificate;
  r.issuer = peer.issuer;
  long ver = 0;
  curl_easy_getinfo(h->easy, CURLINFO_HTTP_VERSION, &ver);
  r.httpVersion = ver == CURL_HTTP_VERSION_2_0 ? "2" : ver == CURL_HTTP_VERSION_1_0 ? "1.0" : "1.1";
  if (h->handlers->onResponse && !h->handlers->onResponse(r)) h->end = HopEnd::declined;
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* ud) {
  auto* h = static_cast<Hop*>(ud);
  ++h->moved;
  size_t len = size * n;
  std::string line(data, len);
  const bool statusLine = line.rfind("HTTP/", 0) == 0, blank = line == "\r\n" || line == "\n";
  auto statusOf = [&] {
    auto sp = line.find(' ');
    return sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
  };
  // Header lines before the request went out are the proxy's answer to CONNECT.
  if (!requestSent(h->easy)) {
    if (statusLine) h->tunnelStatus = statusOf();
    else if (blank && h->tunnelStatus / 100 == 2) h->tunnelAt = Clock::now();
    return len;
  }
  if (statusLine) {
    h->headers.clear();
    h->status = statusOf();
    return len;
  }
  if (blank) {
    if (h->status >= 100 && h->status < 200) return len;  // interim answer
    return onHeadersDone(h, len);
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) h->headers.emplace_back(line.substr(0, colon), std::string(asciiTrim(line.substr(colon + 1))));
  return len;
}

size_t onWrite(char* data, size_t size, size_t n, void* ud) {
  auto* h = static_cast<Hop*>(ud);
  ++h->moved;
  size_t len = size * n;
  switch (h->end) {
    case HopEnd::redirect:  // a followed redirect's small body is drained
      h->redirectBody += static_cast<long long>(len);
      return h->redirectBody > kRedirectBodyLimit ? CURL_WRITEFUNC_ERROR : len;
    case HopEnd::declined:
      h->end = HopEnd::stopped;
      return CURL_WRITEFUNC_ERROR;
    case HopEnd::reading:
      if (h->handlers->onBody && !h->handlers->onBody(data, len)) {
        h->end = HopEnd::stopped;
        return CURL_WRITEFUNC_ERROR;
      }
      return len;
    case HopEnd::stopped:
      return CURL_WRITEFUNC_ERROR;
    default:
      return len;
  }
}

int onSocket(void* ud, curl_socket_t s, curlsocktype purpose) {
  // Bytes an upload hands over should be on their way, not parked in a
  // send buffer that grows while the line is slow.
  if (purpose == CURLSOCKTYPE_IPCXN) {
    platform::limitUnsentBytes(static_cast<uintptr_t>(s), SendPace{}.unsentBytes);
    static_cast<Transport::Impl*>(ud)->sockets.push_back(s);
    static_cast<Transport::Impl*>(ud)->alive.push_back(s);
  }
  return CURL_SOCKOPT_OK;
}

int onCloseSocket(void* ud, curl_socket_t s) {
  auto* im = static_cast<Transport::Impl*>(ud);
  if (s == im->reported) {
    im->reported = CURL_SOCKET_BAD;
    if (im->current && im->current->onSocket) im->current->onSocket(kNoSocket, false);
  }
  im->alive.erase(std::remove(im->alive.begin(), im->alive.end(), s), im->alive.end());
  auto& open = im->sockets;
  open.erase(std::remove(open.begin(), open.end(), s), open.end());
  platform::closeSocket(static_cast<uintptr_t>(s));
  return 0;
}

// The socket a transfer in progress is on. libcurl's own answer
// (CURLINFO_ACTIVESOCKET) comes only once a transfer is over, so the
// transfer's local port picks it among the transport's open sockets.
curl_socket_t activeSocket(CURL* e, const std::vector<curl_socket_t>& alive) {
  curl_socket_t s = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(e, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD) return s;
  long port = 0;
  if (curl_easy_getinfo(e, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0) return CURL_SOCKET_BAD;
  for (curl_socket_t a : alive)
    if (platform::socketLocalPort(static_cast<uintptr_t>(a)) == port) return a;
  return CURL_SOCKET_BAD;
}

size_t onRead(char* dst, size_t size, size_t n, void* ud) {
  auto* h = static_cast<Hop*>(ud);
  bool eof = false;
  size_t got = (*h->body)(dst, std::min(size * n, h->pace.block), eof);
  ++h->moved;
  if (eof) return 0;
  h->bodyBytes += static_cast<int64_t>(got);
  return got;
}

#ifdef _WIN32
// Winsock reports its own numbers for the same conditions.
constexpr long kRefused = 10061, kTimedOut = 10060, kReset = 10054;
#else
constexpr long kRefused = ECONNREFUSED, kTimedOut = ETIMEDOUT, kReset = ECONNRESET;
#endif

}  // namespace

Fault describeTransferFailure(int curlCode, long osErr, const std::string& detail, const std::string& host,
                              int alert) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
      return {"timeout: " + detail, Failure::timeout};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {"dial tcp: lookup " + host + ": no such host", Failure::nameNotFound};
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {"proxyconnect tcp: lookup proxy: no such host", Failure::nameNotFound};
    case CURLE_COULDNT_CONNECT:
      if (osErr == kRefused || detail.find("refused") != std::string::npos)
        return {"dial tcp " + host + ": connect: connection refused", Failure::refused};
      if (osErr == kTimedOut) return {"dial tcp " + host + ": i/o timeout", Failure::timeout};
      return {"dial tcp " + host + ": " + detail, Failure::unknown};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return {"tls: failed to verify certificate: x509: " + detail, Failure::certificate};
    case CURLE_SSL_CONNECT_ERROR: {
      if (osErr == kReset && alert < 0) return {"tls handshake: connection reset by peer", Failure::reset};
      std::string text = tls::failureText(detail, alert);
      // Past the program's own texts it keeps the library's words, which
      // the text rules read as they read any other.
      Failure kind = tls::isOwnFailureText(text) ? Failure::ownTls : Failure::unknown;
      return {std::move(text), kind};
    }
    case CURLE_GOT_NOTHING:
      return {"server closed the connection: EOF", Failure::reset};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (osErr == kReset || detail.find("reset") != std::string::npos)
        return {"read: connection reset by peer", Failure::reset};
      // curl gives up on an answer whose headers pass its limit with the
      // code of a broken read; the connection itself was fine.
      if (detail.find("Too large response headers") != std::string::npos) return {"http: " + detail, Failure::unknown};
      return {"read: unexpected EOF (" + detail + ")", Failure::reset};
    case CURLE_PARTIAL_FILE:
      return {"unexpected EOF", Failure::reset};
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return {"http2: stream reset (" + detail + ")", Failure::reset};
    default:
      return {detail, Failure::unknown};
  }
}

namespace {

// The error of a failed transfer, from libcurl's code, its message and the
// system's error number it saw.
Fault describe(CURLcode rc, CURL* e, const char* errbuf, const std::string& host, int alert) {
  std::string detail = errbuf && errbuf[0] ? errbuf : curl_easy_strerror(rc);
  long osErr = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErr);
  return describeTransferFailure(rc, osErr, detail, host, alert);
}

// The alert a server sends when it will not speak the version asked for.
constexpr int kProtocolVersionAlert = 70;

bool verificationFailed(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR;
}

// A host as certificates name it: an IPv6 literal without its brackets.
std::string bareHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Durations from two clocks (ours and libcurl's) may disagree by a hair.
int64_t nsBetween(Clock::time_point a, Clock::time_point b) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

const Clock::time_point kNever{};

// The error of a call whose context ended.
Fault contextFault(const Context& ctx) {
  std::string text = ctx.err();
  return {text, text == "context deadline exceeded" ? Failure::timeout : Failure::unknown};
}

void setSendErr(Outcome& out, Fault f) {
  out.sendErr = std::move(f.text);
  out.sendKind = f.kind;
}

void setBodyErr(Outcome& out, Fault f) {
  out.bodyErr = std::move(f.text);
  out.bodyKind = f.kind;
}

// What one call carries from hop to hop: the request as the redirects
// followed so far left it, and the answer being made.
struct Call {
  const Transport& transport;
  Transport::Impl& im;
  const Request& req;
  const Handlers& handlers;
  const Context& ctx;
  std::string url;
  std::string method;
  bool withBody = false;
  BodySource body;
  int requests = 0;  // made so far, the current one included
  Outcome out;
};

// Where one hop goes, and by which way.
struct HopPlan {
  UrlHandle u;  // the hop's URL, parsed; a Location is read against it
  std::string scheme, host, port;
  ProxyChoice proxy;
  ProxyEndpoint via;
  // Through an http(s) proxy an https request first asks for a tunnel.
  bool tunnel = false;
  // The host the first connection goes to: the proxy's when there is one.
  std::string dialHost, dialPort;
  bool dialLiteral = false;
};

// How driving a hop's transfer ended.
struct LoopEnd {
  bool finished = false;  // libcurl ended the transfer, rc says how
  CURLcode rc = CURLE_OK;
  bool cancelled = false;  // the call's context ended first
  std::string limitErr;    // the connect or handshake limit ended it first
  Clock::time_point hopStart{};
  Clock::time_point connectedAt{};  // when a socket of the hop was first seen connected
  Clock::time_point endAt{};
};

// Plans the hop: its URL, the scheme it may use and the proxy it goes
// through. False, with the call's error set, when the hop cannot be made.
bool planHop(Call& c, HopPlan& p) {
  if (curl_url_set(p.u.u, CURLUPART_URL, c.url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    c.out.sendErr = "parse \"" + c.url + "\": invalid URL";
    return false;
  }
  p.scheme = asciiLower(p.u.get(CURLUPART_SCHEME));
  // Only http and https are ever requested, whatever a redirect names.
  if (!speaksScheme(c.url)) {
    c.out.sendErr = "unsupported protocol scheme \"" + p.scheme + "\"";
    return false;
  }
  p.host = p.u.get(CURLUPART_HOST);
  p.port = p.u.get(CURLUPART_PORT);
  if (p.port.empty()) p.port = p.scheme == "https" ? "443" : "80";

  p.proxy = c.transport.direct ? ProxyChoice{} : proxyFunc(c.url);
  if (!p.proxy.err.empty()) {
    c.out.sendErr = "proxyconnect: " + p.proxy.err;
    return false;
  }
  if (p.proxy.proxy) {
    p.via = proxyEndpoint(*p.proxy.proxy);
    if (!p.via.ok) {
      c.out.sendErr = "proxyconnect: invalid proxy address \"" + *p.proxy.proxy + "\"";
      return false;
    }
  }
  p.tunnel = p.via.ok && (p.via.scheme == "http" || p.via.scheme == "https") && p.scheme == "https";
  p.dialHost = p.via.ok ? p.via.host : p.host;
  p.dialPort = p.via.ok ? p.via.port : p.port;
  p.dialLiteral = isIPLiteral(p.dialHost);
  return true;
}

// The one client profile: how every connection of the transport is made,
// whatever the request on it (TLS versions and the backend's settings, the
// trusted certificates, the proxy planHop chose, the addresses our resolver
// found, the families, keep-alive, the HTTP versions offered). The request
// and the unverified certificate read both apply it, so the read meets the
// server the way the request did. resolved (may be null) must outlive the
// transfer.
void applyClientProfile(CURL* e, const Transport& t, const HopPlan& p, curl_slist* resolved) {
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The program keeps its own limits, each on its own phase (watchConnection
  // for a request); libcurl's single limit would span lookup, connect, the
  // proxy's tunnel and the handshake together.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 0L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 15L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(e, CURLOPT_IPRESOLVE,
                   t.ipv4Only ? CURL_IPRESOLVE_V4 : t.ipv6Only ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_WHATEVER);
  curl_easy_setopt(e, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, static_cast<long>(kHappyEyeballsDelay.count()));
  // The proxy was chosen by planHop, the one place that chooses it: libcurl
  // must not apply proxy or no_proxy variables of its own reading.
  curl_easy_setopt(e, CURLOPT_PROXY, p.proxy.proxy ? p.proxy.proxy->c_str() : "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  if (p.via.ok) curl_easy_setopt(e, CURLOPT_PROXYPORT, std::atol(p.via.port.c_str()));
  if (const auto& pool = netenv::trustedPool()) {
    curl_blob blob{const_cast<char*>(pool->data()), pool->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  }
  tls::configure(e);
  if (resolved) curl_easy_setopt(e, CURLOPT_RESOLVE, resolved);
}

// The rounds every transfer of a transport goes through: libcurl's work,
// then `between`, which waits for the next round or returns false to stop.
// libcurl's result once it ended the transfer; empty when between stopped
// it. The handle stays added to multi: the caller removes it.
template <class Between>
std::optional<CURLcode> runTransfer(CURLM* multi, CURL* e, Between&& between) {
  curl_multi_add_handle(multi, e);
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    std::optional<CURLcode> rc;
    int q = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &q))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
    if (rc) return rc;
    if (!between()) return std::nullopt;
  }
}

// For a backend that cannot show the certificate of a handshake that failed
// verification: one more handshake to the same address, the same way
// (the client profile, the hop's resolved addresses), with verification off
// and connect-only, so not a byte of HTTP goes out. Bounded by the
// handshake limit and the call's context.
tls::PresentedCertificate presentedUnverified(const Call& c, const HopPlan& p, curl_slist* resolved) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return {};
  CURL* e = h.get();
  applyClientProfile(e, c.transport, p, resolved);
  curl_easy_setopt(e, CURLOPT_URL, c.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  // Keeps the chain after the transfer ends, when the TLS context is gone.
  curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  auto deadline = Clock::now() + kHandshakeTimeout;
  auto rc = runTransfer(c.im.multi, e, [&] {
    if (c.ctx.done() || Clock::now() >= deadline) return false;
    curl_multi_poll(c.im.multi, nullptr, 0, static_cast<int>(kPollSliceMs), nullptr);
    return true;
  });
  tls::PresentedCertificate got;
  if (rc == CURLE_OK) got = tls::presentedCertificate(e, bareHost(p.host));
  curl_multi_remove_handle(c.im.multi, e);
  return got;
}

// The hop's method, and its body streamed from the call's source.
void setMethod(CURL* e, const Call& c, Hop& hop) {
  if (c.withBody && c.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &hop);
    // Room for SendPace's largest block; the blocks themselves follow the
    // rate.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kMaxBodyBlock));
  } else if (c.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    if (c.withBody) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(e, CURLOPT_READDATA, &hop);
    }
  }
}

// Configures the handle for the hop: the one client profile, the method,
// headers and body, and the callbacks, which see the hop's state.
// headerList and resolved must outlive the transfer.
void configure(Call& c, const HopPlan& p, Hop& hop, Slist& headerList, curl_slist* resolved) {
  const Transport& t = c.transport;
  Transport::Impl& im = c.im;
  CURL* e = im.easy;
  hop.handlers = &c.handlers;
  hop.easy = e;
  hop.url = c.url;
  hop.mayFollow = !c.withBody;
  hop.requestsSoFar = c.requests;
  hop.rule = &t.redirect;
  hop.body = &c.body;
  hop.gzip = t.gzip;

  curl_easy_reset(e);
  applyClientProfile(e, t, p, resolved);
  im.errbuf[0] = '\0';
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, im.errbuf);
  curl_easy_setopt(e, CURLOPT_URL, c.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  if (t.gzip) {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  tls::watchHandshakes(e, &im.handshake);
  if (c.requests == 1) im.handshake.reset();
  im.handshake.resetPeer();
  im.handshake.host = bareHost(p.host);

  {
    curl_slist* l = nullptr;
    for (auto& [k, v] : c.req.headers) l = curl_slist_append(l, (k + ": " + v).c_str());
    l = curl_slist_append(l, "Expect:");  // no request here waits for 100-continue
    headerList.reset(l);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
  setMethod(e, c, hop);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, onSocket);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &im);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &im);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
}

// Resolves the first connection's host with our own resolver, when one is
// installed, into the addresses handed to libcurl (resolveList); a
// transport looks a name up once, as a dialer does. On the first hop
// ownLookupNs is the lookup's time: the name-lookup phase. False, with the
// call's error set, when the lookup fails.
bool resolve(Call& c, const HopPlan& p, Clock::time_point dialStart, Slist& resolveList, int64_t& ownLookupNs) {
  if (!resolverInstalled() || p.dialLiteral) return true;
  Transport::Impl& im = c.im;
  std::string key = p.dialHost + ":" + p.dialPort;
  std::string entry;
  for (auto& [k, v] : im.resolved)
    if (k == key) entry = v;
  if (entry.empty()) {
    Context lookupCtx = c.ctx.withTimeout(c.transport.connectTimeout);
    Lookup lk = lookupHost(lookupCtx, p.dialHost, c.transport.ipv4Only);
    lookupCtx.cancel();
    auto t1 = Clock::now();
    if (c.requests == 1) ownLookupNs = nsBetween(dialStart, t1);
    if (!lk.err.empty()) {
      if (c.requests == 1) {
        PhaseFacts f;
        f.ownLookupNs = ownLookupNs;
        c.out.timing = phaseTimes(f);
      }
      if (c.ctx.done()) setSendErr(c.out, contextFault(c.ctx));
      else c.out.sendErr = "dial tcp: " + lk.err;
      return false;
    }
    entry = key + ":";
    for (size_t i = 0; i < lk.names.size(); ++i) {
      if (i) entry += ",";
      entry += lk.names[i].find(':') != std::string::npos ? "[" + lk.names[i] + "]" : lk.names[i];
    }
    im.resolved.emplace_back(key, entry);
  }
  resolveList.reset(curl_slist_append(nullptr, entry.c_str()));
  return true;
}

// Watches the hop's connection until its request is sent: hands the
// caller's onSocket the socket once it is, notes when a socket of the hop
// first connected, and keeps the connect and handshake limits. False, with
// end's limitErr set, when one of them passed.
bool watchConnection(Call& c, const HopPlan& p, const Hop& hop, Clock::time_point dialStart, Clock::time_point now,
                     bool& established, LoopEnd& end) {
  Transport::Impl& im = c.im;
  established = requestSent(im.easy);
  if (established) {
    if (c.handlers.onSocket) {
      curl_socket_t s = activeSocket(im.easy, im.alive);
      if (s != CURL_SOCKET_BAD) {
        im.reported = s;
        c.handlers.onSocket(static_cast<uintptr_t>(s), p.proxy.proxy.has_value());
      }
    }
    return true;
  }
  if (end.connectedAt == kNever)
    for (curl_socket_t s : im.sockets)
      if (platform::socketConnected(static_cast<uintptr_t>(s))) {
        end.connectedAt = now;
        break;
      }
  if (end.connectedAt == kNever && now - dialStart > c.transport.connectTimeout) {
    end.limitErr = "dial tcp " + p.dialHost + ":" + p.dialPort + ": i/o timeout";
    return false;
  }
  auto handshakeFrom = p.tunnel ? hop.tunnelAt : end.connectedAt;
  if (p.scheme == "https" && handshakeFrom != kNever && now - handshakeFrom > kHandshakeTimeout) {
    end.limitErr = "net/http: TLS handshake timeout";
    return false;
  }
  return true;
}

// Drives the hop's transfer on this thread until libcurl ends it, the
// context ends, a connect or handshake limit passes, or a followed
// redirect's body has had its time; it looks at the context at least once a
// wait slice.
LoopEnd driveLoop(Call& c, const HopPlan& p, Hop& hop, Clock::time_point dialStart) {
  Transport::Impl& im = c.im;
  CURL* e = im.easy;
  const Context& ctx = c.ctx;
  LoopEnd end;
  end.hopStart = Clock::now();
  im.sockets.clear();
  bool established = false;
  bool wokeAtOnce = false;
  uint64_t movedBefore = hop.moved;
  auto rc = runTransfer(im.multi, e, [&] {
    if (c.withBody && hop.pace.note(hop.bodyBytes, Clock::now()))
      for (curl_socket_t s : im.sockets) platform::limitUnsentBytes(static_cast<uintptr_t>(s), hop.pace.unsentBytes);
    RoundFacts round;
    round.withBody = c.withBody;
    round.established = established;
    round.wokeAtOnce = wokeAtOnce;
    round.moved = hop.moved != movedBefore;
    auto now = Clock::now();
    if (!established && !watchConnection(c, p, hop, dialStart, now, established, end)) return false;
    if (hop.end == HopEnd::redirect && now - hop.redirectAt > kRedirectBodyTime) return false;  // go on without the rest
    if (ctx.done()) {
      end.cancelled = true;
      return false;
    }
    round.toDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.deadline() - now);
    round.socketsOpen = !im.sockets.empty();
    WaitPlan wait = decideWait(round);
    int ready = 0;
    if (wait.on == WaitOn::peer) {
      std::vector<uintptr_t> open(im.sockets.begin(), im.sockets.end());
      platform::waitReadable(open, static_cast<int>(wait.slice.count()));
    } else {
      curl_multi_poll(im.multi, nullptr, 0, static_cast<int>(wait.slice.count()), &ready);
    }
    wokeAtOnce = wokeAtOnceAfter(wait, ready);
    movedBefore = hop.moved;
    return true;
  });
  if (rc) {
    end.finished = true;
    end.rc = *rc;
  }
  end.endAt = Clock::now();
  return end;
}

// Times the first hop's phases into the call's outcome, and notes the peer
// it reached.
void timeFirstHop(Call& c, const HopPlan& p, const Hop& hop, const LoopEnd& end, int64_t ownLookupNs) {
  CURL* e = c.im.easy;
  curl_off_t nl = 0, cn = 0, ap = 0, st = 0;
  curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &nl);
  curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &cn);
  curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &ap);
  curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &st);
  char* peer = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &peer) == CURLE_OK && peer) c.out.primaryIP = peer;
  PhaseFacts f;
  f.curlLookupUs = nl;
  f.curlConnectUs = cn;
  f.curlHandshakeUs = ap;
  f.curlFirstByteUs = st;
  f.ownLookupNs = ownLookupNs;
  f.dialLiteral = p.dialLiteral;
  f.https = p.scheme == "https";
  f.tunnel = p.tunnel;
  f.gotStatus = hop.status > 0;
  f.cut = end.cancelled || !end.limitErr.empty();
  f.failed = end.finished && end.rc != CURLE_OK;
  f.lookupFailed = end.finished && (end.rc == CURLE_COULDNT_RESOLVE_HOST || end.rc == CURLE_COULDNT_RESOLVE_PROXY);
  f.connectFailed = end.finished && end.rc == CURLE_COULDNT_CONNECT;
  f.socketsOpen = !c.im.sockets.empty();
  f.hopStart = end.hopStart;
  f.connectedAt = end.connectedAt;
  f.tunnelAt = hop.tunnelAt;
  f.handshakeStarted = c.im.handshake.started;
  f.handshakeEnded = c.im.handshake.ended;
  f.endAt = end.endAt;
  c.out.timing = phaseTimes(f);
}

// Finishes the hop: true when it ends the call (a final response, or the
// error that stopped it, is in the call's outcome), false when it is a
// redirect to follow.
bool finish(Call& c, const HopPlan& p, const Hop& hop, const LoopEnd& end, curl_slist* resolveList) {
  Transport::Impl& im = c.im;
  Outcome& out = c.out;
  if (isFinal(hop.end)) {
    out.gotResponse = true;
    if (hop.end == HopEnd::stopped) return true;
    if (end.cancelled) setBodyErr(out, contextFault(c.ctx));
    else if (end.rc == CURLE_OK) out.bodyEnded = true;
    else setBodyErr(out, describe(end.rc, im.easy, im.errbuf, p.host, im.handshake.alert));
    return true;
  }
  if (end.cancelled) {
    setSendErr(out, contextFault(c.ctx));
    return true;
  }
  if (!end.limitErr.empty()) {
    // Both limits are timeouts: of the connection, or of the handshake.
    setSendErr(out, {end.limitErr, Failure::timeout});
    return true;
  }
  switch (hop.end) {
    case HopEnd::tooManyRedirects:
      out.sendErr = labels::kTooManyRedirects;
      return true;
    case HopEnd::tlsTooOld:
      // Checked after the handshake, where the backend let an old version
      // through: the same failure as a server that refuses anything newer.
      setSendErr(out, {tls::failureText("", kProtocolVersionAlert), Failure::ownTls});
      return true;
    case HopEnd::redirect:
      return false;
    default:
      break;
  }
  if (end.rc == CURLE_OK) setSendErr(out, {"unexpected EOF", Failure::reset});
  else setSendErr(out, describe(end.rc, im.easy, im.errbuf, p.host + ":" + p.port, im.handshake.alert));
  if (p.scheme == "https" && verificationFailed(end.rc)) {
    out.presented = im.handshake.leaf;
    if (!out.presented.seen) out.presented = presentedUnverified(c, p, resolveList);
  }
  return true;
}

// Follows the redirect: the Location read against the hop's URL is the next
// hop's; a POST turns into a GET without body on 301, 302 and 303. False,
// with the call's error set, when it cannot be followed.
bool follow(Call& c, HopPlan& p, const Hop& hop) {
  std::string location = encodeSpaces(hop.location);
  if (curl_url_set(p.u.u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    c.out.sendErr = "failed to parse Location header \"" + hop.location + "\"";
    return false;
  }
  c.url = p.u.get(CURLUPART_URL);
  if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
    if (c.method != "GET" && c.method != "HEAD") c.method = "GET";
    c.withBody = false;
    c.body = nullptr;
  }
  if (c.ctx.done()) {
    setSendErr(c.out, contextFault(c.ctx));
    return false;
  }
  return true;
}

}  // namespace

Outcome Transport::send(const Request& req, const Handlers& handlers) {
  Impl& im = *impl;
  if (!im.multi || !im.easy) {
    Outcome out;
    out.sendErr = "http: client unavailable";
    return out;
  }
  // Sockets told to this call's onSocket are not its caller's beyond it.
  im.current = &handlers;
  im.reported = CURL_SOCKET_BAD;
  struct Forget {
    Impl& im;
    ~Forget() {
      im.current = nullptr;
      im.reported = CURL_SOCKET_BAD;
    }
  } forget{im};
  Call c{*this, im, req, handlers, req.ctx, req.url, req.method, static_cast<bool>(req.body), req.body, 0, {}};
  for (;;) {
    ++c.requests;
    HopPlan plan;
    if (!planHop(c, plan)) return std::move(c.out);
    // The connect limit spans the name lookup and the TCP connection, as a
    // dialer's does.
    auto dialStart = Clock::now();
    Slist resolveList;
    int64_t ownLookupNs = -1;
    if (!resolve(c, plan, dialStart, resolveList, ownLookupNs)) return std::move(c.out);
    Hop hop;
    Slist headerList;
    configure(c, plan, hop, headerList, resolveList.get());
    LoopEnd end = driveLoop(c, plan, hop, dialStart);
    if (c.requests == 1) timeFirstHop(c, plan, hop, end, ownLookupNs);
    curl_multi_remove_handle(im.multi, im.easy);
    if (finish(c, plan, hop, end, resolveList.get())) return std::move(c.out);
    if (!follow(c, plan, hop)) return std::move(c.out);
  }
}

std::string shortErr(Failure kind, const std::string& t) {
  switch (kind) {
    case Failure::timeout:
      return labels::kTimeout;
    case Failure::nameNotFound:
      return labels::kDns;
    case Failure::refused:
      return labels::kRefused;
    case Failure::reset:
      return labels::kReset;
    case Failure::certificate:
      return labels::kTlsCert;
    case Failure::ownTls:
      return t;
    case Failure::unknown:
      break;
  }
  if (t.empty()) return "";
  auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
  if (has("deadline exceeded") || has("Timeout") || has("timeout")) return labels::kTimeout;
  if (has("no such host")) return labels::kDns;
  // The program's own words for a TLS failure are their own label; one of
  // them ("certificate too large") would otherwise read as a failed
  // verification.
  if (tls::isOwnFailureText(t)) return t;
  if (has("certificate") || has("x509")) return labels::kTlsCert;
  if (has("refused")) return labels::kRefused;
  if (has("reset") || has("EOF") || has("forcibly closed")) return labels::kReset;
  if (t.size() <= 80) return t;
  return t.substr(t.size() - 80);
}

std::string shortErr(const std::string& t) { return shortErr(Failure::unknown, t); }

std::string urlHost(const std::string& url, const std::string& base) {
  UrlHandle u;
  if (!base.empty() && curl_url_set(u.u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "";
  if (curl_url_set(u.u, CURLUPART_URL, encodeSpaces(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  return u.get(CURLUPART_HOST);
}

void httpGlobalInit() { curl_global_init(CURL_GLOBAL_ALL); }

}  // namespace quorvel
