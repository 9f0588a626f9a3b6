// The nl80211 answers the Wi-Fi reading uses, parsed apart from the netlink
// socket so that tests can build the messages themselves with libnl.
#pragma once

#include "platform/link_stats.h"

struct nl_msg;

namespace quorvel::platform {

// An NL80211_CMD_NEW_STATION answer (a station dump of the interface: on a
// client, the access point it is associated with): signal and the receive and
// transmit rates, and the PHY generation the rates were sent with.
void readStationMessage(nl_msg* msg, LinkReading& out);

// An NL80211_CMD_NEW_INTERFACE answer: the frequency the interface is on;
// for a multi-link interface, the highest of its links' frequencies.
void readInterfaceMessage(nl_msg* msg, LinkReading& out);

}  // namespace quorvel::platform
