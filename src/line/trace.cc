#include "line/trace.h"

#include <algorithm>

#include "line/services.h"
#include "netaccess/http.h"

namespace quorvel {

namespace {
constexpr size_t kTraceCap = 4096;
constexpr auto kIPv4ConnectTimeout = std::chrono::seconds(3);
}  // namespace

std::optional<std::string> fetchTrace(const Context& ctx, Clock::duration timeout, bool ipv4Only) {
  Context call = ctx.withTimeout(timeout);
  std::string err;
  auto req = newRequest(call, "GET", traceServiceBase() + "/cdn-cgi/trace", nullptr, &err);
  if (!req) {
    call.cancel();
    return std::nullopt;
  }
  Transport tr = newTransport();
  if (ipv4Only) {
    tr.ipv4Only = true;
    tr.connectTimeout = kIPv4ConnectTimeout;
  }
  std::string body;
  Outcome out = tr.send(*req, Handlers{
                                  [](const Response&) { return true; },
                                  keepBodyUpTo(body, kTraceCap),
                              });
  call.cancel();
  if (!out.gotResponse) return std::nullopt;
  return body;
}

}  // namespace quorvel
