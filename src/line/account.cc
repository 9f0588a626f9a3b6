#include "line/account.h"

#include <chrono>

#include "line/getjson.h"
#include "line/services.h"
#include "line/text.h"

namespace quorvel {

namespace {

// An answer counts only as the service's own: status 200 with a JSON object.
bool ownAnswer(const JSONResult& r) { return r.status == 200 && r.err.empty(); }

}  // namespace

void accountCheck(const Context& ctx, NetInfo& net) {
  nlohmann::json m;
  // Asked directly, never through a proxy: the service answers for the line
  // the request arrives on, which through a proxy would be the proxy's.
  JSONResult r = getJSON(ctx, accountServiceBase() + "/user/0", kAccountTimeout, intoObject(m), true);
  // The endpoint answers only inside the service's network, but a captive
  // portal, a resolver that points unknown names at its own server, or any
  // other stray page answers too: only the service's own reply, a JSON
  // object with status 200, says the line goes through it.
  if (!ownAnswer(r)) return;
  // The service's own reply may still say the user is not behind it.
  auto flag = m.find("isNetFree");
  if (flag != m.end() && flag->is_boolean() && !flag->get<bool>()) return;
  net.NetFree = true;
  std::string userISP = textMember(m, "isp");

  // The user endpoint names no provider; the service tells the one it sees
  // for this line on an endpoint of its own, under the same rules.
  nlohmann::json isp;
  JSONResult p = getJSON(ctx, accountISPServiceBase() + "/api/geo/get-isp", kAccountISPTimeout, intoObject(isp), true);
  net.NetFreeISP = ownAnswer(p) ? textMember(isp, "isp") : "";
  if (net.NetFreeISP.empty()) net.NetFreeISP = userISP;
}

}  // namespace quorvel
