#include "platform/link_stats.h"

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/nl80211_posix.h"

namespace quorvel::platform {

namespace {

std::string firstLine(const std::string& path, bool& ok) {
  std::ifstream f(path);
  std::string line;
  ok = static_cast<bool>(f) && static_cast<bool>(std::getline(f, line));
  return line;
}

// Attributes come from the kernel, but a short one must still not be read
// past its end.
template <typename T>
std::optional<T> get(nlattr* a) {
  if (!a || nla_len(a) < static_cast<int>(sizeof(T))) return std::nullopt;
  T v;
  std::memcpy(&v, nla_data(a), sizeof v);
  return v;
}

// nl80211 gives rates in units of 100 kbit/s.
void readRate(nlattr* nested, std::optional<double>& mbps, std::string& phy) {
  if (!nested) return;
  nlattr* r[NL80211_RATE_INFO_MAX + 1] = {};
  if (nla_parse_nested(r, NL80211_RATE_INFO_MAX, nested, nullptr) != 0) return;
  if (auto v = get<uint32_t>(r[NL80211_RATE_INFO_BITRATE32]); v && *v > 0) mbps = *v / 10.0;
  else if (auto w = get<uint16_t>(r[NL80211_RATE_INFO_BITRATE]); w && *w > 0) mbps = *w / 10.0;
  if (!phy.empty()) return;
  // The kernel sends the MCS attribute of the generation the rate used.
  if (r[NL80211_RATE_INFO_EHT_MCS]) phy = "802.11be";
  else if (r[NL80211_RATE_INFO_HE_MCS]) phy = "802.11ax";
  else if (r[NL80211_RATE_INFO_VHT_MCS]) phy = "802.11ac";
  else if (r[NL80211_RATE_INFO_MCS]) phy = "802.11n";
}

bool parseTop(nl_msg* msg, nlattr** tb) {
  auto* gnlh = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  return nla_parse(tb, NL80211_ATTR_MAX, genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0), nullptr) == 0;
}

struct SockFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct MsgFree {
  void operator()(nl_msg* m) const { nlmsg_free(m); }
};

// One dump request to nl80211 for the interface; each answer goes to `each`.
// The socket waits at most a second for the kernel.
template <typename Each>
bool ask(int command, uint32_t ifindex, Each each) {
  std::unique_ptr<nl_sock, SockFree> sock(nl_socket_alloc());
  if (!sock || genl_connect(sock.get()) != 0) return false;
  timeval tv{1, 0};
  ::setsockopt(nl_socket_get_fd(sock.get()), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int family = genl_ctrl_resolve(sock.get(), "nl80211");
  if (family < 0) return false;
  std::unique_ptr<nl_msg, MsgFree> msg(nlmsg_alloc());
  if (!msg) return false;
  int flags = command == NL80211_CMD_GET_STATION ? NLM_F_DUMP : 0;
  if (!genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, static_cast<uint8_t>(command), 0) ||
      nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, ifindex) != 0)
    return false;
  auto cb = [](nl_msg* m, void* arg) -> int {
    (*static_cast<Each*>(arg))(m);
    return NL_OK;
  };
  if (nl_socket_modify_cb(sock.get(), NL_CB_VALID, NL_CB_CUSTOM, cb, &each) != 0) return false;
  if (nl_send_auto(sock.get(), msg.get()) < 0) return false;
  return nl_recvmsgs_default(sock.get()) == 0;
}

}  // namespace

void readStationMessage(nl_msg* msg, LinkReading& out) {
  nlattr* tb[NL80211_ATTR_MAX + 1] = {};
  if (!parseTop(msg, tb) || !tb[NL80211_ATTR_STA_INFO]) return;
  nlattr* s[NL80211_STA_INFO_MAX + 1] = {};
  if (nla_parse_nested(s, NL80211_STA_INFO_MAX, tb[NL80211_ATTR_STA_INFO], nullptr) != 0) return;
  // The signal is a signed byte in dBm; 0 means the driver does not know it.
  if (auto v = get<uint8_t>(s[NL80211_STA_INFO_SIGNAL]); v && static_cast<int8_t>(*v) < 0)
    out.signalDbm = static_cast<int8_t>(*v);
  readRate(s[NL80211_STA_INFO_RX_BITRATE], out.rxMbps, out.phy);
  readRate(s[NL80211_STA_INFO_TX_BITRATE], out.txMbps, out.phy);
}

void readInterfaceMessage(nl_msg* msg, LinkReading& out) {
  nlattr* tb[NL80211_ATTR_MAX + 1] = {};
  if (!parseTop(msg, tb)) return;
  if (auto f = get<uint32_t>(tb[NL80211_ATTR_WIPHY_FREQ]); f && *f > 0) {
    out.freqMhz = static_cast<int>(*f);
    return;
  }
  // A multi-link (Wi-Fi 7) interface has no frequency of its own: each of
  // its links has one. The record keeps the highest, the fastest band's.
  if (!tb[NL80211_ATTR_MLO_LINKS]) return;
  nlattr* link = nullptr;
  int rem = 0;
  nla_for_each_nested(link, tb[NL80211_ATTR_MLO_LINKS], rem) {
    nlattr* l[NL80211_ATTR_MAX + 1] = {};
    if (nla_parse_nested(l, NL80211_ATTR_MAX, link, nullptr) != 0) continue;
    if (auto f = get<uint32_t>(l[NL80211_ATTR_WIPHY_FREQ]); f && *f > 0 && (!out.freqMhz || *f > static_cast<uint32_t>(*out.freqMhz)))
      out.freqMhz = static_cast<int>(*f);
  }
}

LinkReading wiredLinkFromSys(const std::string& sysClassNet, const std::string& name) {
  LinkReading out;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    out.missing = {"rx_mbps", "tx_mbps"};
    return out;
  }
  bool ok = false;
  std::string speed = firstLine(sysClassNet + "/" + name + "/speed", ok);
  char* end = nullptr;
  long mbps = ok ? std::strtol(speed.c_str(), &end, 10) : 0;
  // A link that is down reads -1 (or fails with EINVAL): no speed to tell.
  if (ok && end != speed.c_str() && mbps > 0) {
    out.speedMbps = static_cast<double>(mbps);
    out.txSpeedMbps = static_cast<double>(mbps);
  } else {
    out.missing = {"rx_mbps", "tx_mbps"};
  }
  std::string duplex = firstLine(sysClassNet + "/" + name + "/duplex", ok);
  if (ok && (duplex == "full" || duplex == "half")) out.duplex = duplex;
  return out;
}

LinkReading readLink(const Adapter& a, const std::string& kind) {
  if (kind != "wifi") return wiredLinkFromSys("/sys/class/net", a.name);
  LinkReading out;
  if (a.index != 0) {
    ask(NL80211_CMD_GET_STATION, a.index, [&](nl_msg* m) { readStationMessage(m, out); });
    ask(NL80211_CMD_GET_INTERFACE, a.index, [&](nl_msg* m) { readInterfaceMessage(m, out); });
  }
  if (!out.rxMbps) out.missing.push_back("rx_mbps");
  if (!out.txMbps) out.missing.push_back("tx_mbps");
  if (!out.signalDbm) out.missing.push_back("signal_dbm");
  if (!out.freqMhz) out.missing.push_back("band_ghz");
  if (!out.freqMhz) out.missing.push_back("channel");
  if (out.phy.empty()) out.missing.push_back("phy");
  return out;
}

}  // namespace quorvel::platform
