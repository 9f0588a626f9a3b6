#include "line/getjson.h"

#include <algorithm>

#include "netaccess/http.h"

namespace quorvel {

JSONResult getJSON(const Context& ctx, const std::string& url, Clock::duration timeout, const JSONTarget& target,
                   bool direct, size_t bodyCap) {
  JSONResult r;
  Context call = ctx.withTimeout(timeout);
  try {
    Transport tr = newTransport();
    tr.gzip = true;
    tr.direct = direct;
    std::string err;
    auto req = newRequest(call, "GET", url, nullptr, &err);
    if (!req) {
      r.err = err.empty() ? "invalid request" : err;
      call.cancel();
      return r;
    }
    req->setHeader("Accept", "application/json");

    std::string body;
    int status = 0;
    Outcome out = tr.send(*req, Handlers{
                                    [&](const Response& resp) {
                                      status = resp.status;
                                      return true;
                                    },
                                    keepBodyUpTo(body, bodyCap),
                                });
    if (!out.gotResponse) {
      r.err = out.sendErr.empty() ? "no response" : out.sendErr;
      call.cancel();
      return r;
    }
    // A body cut short by the deadline or the connection is decoded as it is.
    r.status = status;
    if (target) r.err = target(body);
  } catch (const std::exception& e) {
    r.err = e.what();
  } catch (...) {
    r.err = "unexpected failure";
  }
  call.cancel();
  return r;
}

JSONTarget intoObject(nlohmann::json& out) {
  return [&out](const std::string& body) -> std::string {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return "invalid JSON";
    if (!j.is_object()) return "JSON value is not an object";
    out = std::move(j);
    return "";
  };
}

}  // namespace quorvel
