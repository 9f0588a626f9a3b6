/*
 * Keeps two process-wide values in plain globals; the getters return references into them, so a
 * later set changes what an earlier caller still holds.
 */
#include "netaccess/netenv.h"

namespace quorvel::netenv {

namespace {
std::optional<std::string> g_systemProxy;
std::optional<std::string> g_pool;
}  // namespace

void setSystemProxyAddress(std::optional<std::string> url) { g_systemProxy = std::move(url); }
const std::optional<std::string>& systemProxyAddress() { return g_systemProxy; }
void setTrustedPool(std::optional<std::string> pem) { g_pool = std::move(pem); }
const std::optional<std::string>& trustedPool() { return g_pool; }

}  // namespace quorvel::netenv
