#include "line/account.h"

#include <chrono>

#include "line/getjson.h"
#include "line/services.h"
#include "line/text.h"

namespace quorvel {

void accountCheck(const Context& ctx, NetInfo& net) {
  nlohmann::json m;
  // Asked directly, never through a proxy: the service answers for the line
  // the request arrives on, which through a proxy would be the proxy's.
  JSONResult r = getJSON(ctx, accountServiceBase() + "/user/0", kAccountTimeout, intoObject(m), true);
  // The endpoint answers only inside the service's network, but a captive
  // portal, a resolver that points unknown names at its own server, or any
  // other stray page answers too: only the service's own reply, a JSON
  // object with status 200, says the line goes through it.
  if (r.status != 200 || !r.err.empty()) return;
  net.NetFree = true;
  net.NetFreeISP = textMember(m, "isp");
}

}  // namespace quorvel
