#include "line/account.h"

#include <chrono>

#include "line/getjson.h"
#include "line/services.h"
#include "line/text.h"

namespace quorvel {

void accountCheck(const Context& ctx, NetInfo& net) {
  nlohmann::json m;
  // Asked directly: through a proxy, the proxy's own error page for a name
  // it cannot reach would pass for the service's answer.
  JSONResult r = getJSON(ctx, accountServiceBase() + "/user/0", std::chrono::seconds(3), intoObject(m), true);
  // The endpoint exists only inside the service's network: any answer, even
  // an error page, says the line goes through it.
  if (r.status == 0) return;
  net.NetFree = true;
  if (r.err.empty()) net.NetFreeISP = textMember(m, "isp");
}

}  // namespace quorvel
