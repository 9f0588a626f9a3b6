// The one HTTP client profile every request of the program uses: a fresh
// transport per measurement (its own connections, never shared), the same
// connect and TLS settings, the same proxy choice and the same browser-like
// request headers, so every stage meets the line the way a browser would.
//
// This file and http.cc are the only ones that touch libcurl. A transfer is
// driven on the caller's thread; body bytes and the final response's headers
// are handed to the caller's callbacks as they arrive. Every wait is bounded
// by the request's Context: cancelling it or passing its deadline ends the
// request within about 20 ms, in whatever phase it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netaccess/context.h"
#include "netaccess/phase_times.h"
#include "netaccess/tls.h"

namespace quorvel {

// Fills dst with up to cap bytes of a request body; returns the count, or 0
// with eof set when the body has ended.
using BodySource = std::function<size_t(char* dst, size_t cap, bool& eof)>;

struct Request {
  Context ctx = Context::background();
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  BodySource body;  // empty for no body; streamed without a declared length

  // Replaces a header's value (or adds it at the end) so it has exactly one value.
  void setHeader(const std::string& name, const std::string& value);
};

// Builds a request with the four browser-like headers. Empty, with err set,
// when the method or the URL cannot be used (a URL that does not parse, a
// scheme other than http or https, no host).
std::optional<Request> newRequest(const Context& ctx, const std::string& method, const std::string& url,
                                  BodySource body, std::string* err);

struct Response {
  int status = 0;
  std::string finalURL;  // the address of the request that produced this response
  std::vector<std::pair<std::string, std::string>> headers;
  bool tls = false;
  std::string issuer;       // issuer text of the server's own certificate; "" without one
  bool hasCertificate = false;
  std::string httpVersion;  // "1.1" or "2"
  // The first value of a header (name compared ignoring case); "" when absent.
  std::string header(const std::string& name) const;
};

// Decides whether to follow a redirect, given how many requests this call has
// made so far (the one that got the redirect included). Returning false makes
// the redirect response itself the final answer.
using RedirectRule = std::function<bool(int requestsSoFar)>;

struct Transport;

// How long a connection attempt on one address family waits before the
// other family is tried beside it (happy eyeballs). libcurl's own default,
// set explicitly so that both builds wait the same, whatever their libcurl.
inline constexpr std::chrono::milliseconds kHappyEyeballsDelay{200};

// What an error text says went wrong, where the transport knows it; the
// record's label follows from it (shortErr).
enum class Failure {
  unknown,      // the label is read from the text
  timeout,      // a limit or the context's deadline passed
  nameNotFound, // the name (or the proxy's) does not exist
  refused,      // the connection was refused
  reset,        // the connection was reset or closed before the answer ended
  certificate,  // the server's certificate failed verification
  ownTls,       // the text is one of the program's own TLS failure texts
};

// What one call brought: either an error before any final response
// (sendErr), or a response whose body was read until it ended (bodyEnded),
// failed (bodyErr), or was stopped by the caller. Each error's kind is
// beside it.
struct Outcome {
  bool gotResponse = false;
  std::string sendErr;
  Failure sendKind = Failure::unknown;
  bool bodyEnded = false;
  std::string bodyErr;
  Failure bodyKind = Failure::unknown;
  FirstHopTiming timing;  // phase_times.h says what each figure means
  // The peer address of the first connection (the proxy's when there is
  // one), as text; "" when no connection was made.
  std::string primaryIP;
  // When the request failed verifying the server's certificate: that
  // certificate as the handshake presented it (seen false when it could not
  // be read).
  tls::PresentedCertificate presented;
};

struct Handlers {
  // The final response's headers; return false to skip its body.
  std::function<bool(const Response&)> onResponse;
  // Each block of body bytes as it arrives; return false to stop reading.
  std::function<bool(const char* data, size_t len)> onBody;
  // The socket the request went out on, once the request has been sent, and
  // whether it leads to a proxy rather than to the server; called again with
  // kNoSocket just before libcurl closes that socket during the call. Called
  // on the caller's thread. The socket is the caller's to read (never to
  // use for I/O) only until the call returns: the transport may close it
  // at any time after.
  std::function<void(uintptr_t socket, bool viaProxy)> onSocket{};
};

inline constexpr uintptr_t kNoSocket = ~uintptr_t{0};

// A body handler that keeps the first `cap` bytes in `body` and stops reading
// there: for answers read whole but never trusted to be small.
std::function<bool(const char* data, size_t len)> keepBodyUpTo(std::string& body, size_t cap);

// A set of connections and its settings. Owned by one task, never shared;
// destroying it closes its idle connections.
struct Transport {
  bool gzip = false;      // ask for gzip and hand the caller decoded bytes
  bool ipv4Only = false;  // dial IPv4 only
  bool ipv6Only = false;  // dial IPv6 only (ipv4Only wins when both are set)
  bool direct = false;    // never through a proxy (a proxy's own error page must not count as the answer)
  std::chrono::milliseconds connectTimeout{5000};
  RedirectRule redirect;  // empty: follow, failing at the tenth redirect in a row

  Transport();
  ~Transport();
  Transport(Transport&&) noexcept;
  Transport& operator=(Transport&&) noexcept;

  // Sends the request and reads its response through the handlers. Never throws.
  Outcome send(const Request& req, const Handlers& h);

  struct Impl;
  std::unique_ptr<Impl> impl;
};

Transport newTransport();

// The short label a result record stores for an error (result/labels.h):
// the kind's label when the kind is known; else read from the text, in this
// order: "timeout", "dns", one of the program's own TLS failure texts
// (tls::failureText), "tls-cert", "refused", "reset", else the text's last
// 80 bytes.
std::string shortErr(Failure kind, const std::string& errText);
std::string shortErr(const std::string& errText);

// The host of url, read relative to base when base is given (as a Location
// header is read against the URL that answered); "" when it does not parse.
std::string urlHost(const std::string& url, const std::string& base = "");

// Creates libcurl's process-wide state; call once from main before any thread.
void httpGlobalInit();

}  // namespace quorvel
