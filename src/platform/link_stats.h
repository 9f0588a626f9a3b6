// The computer's own link as the system reports it, for one adapter: a Wi-Fi
// radio's figures, or a wired link's negotiated speed. Windows asks the
// Native Wi-Fi API and GetIfEntry2 (link_stats_win.cc); Linux asks nl80211
// over generic netlink and reads sysfs (link_stats_posix.cc). Nothing here
// prompts or elevates: a call the system refuses leaves its figures out and
// names them in `missing`, and on Windows the calls that would ask for the
// user's location are not made at all unless location is already allowed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/adapters.h"

namespace quorvel::platform {

// Raw figures; every one empty when the system did not give it.
struct LinkReading {
  // Wi-Fi.
  std::optional<int> phyType;   // Windows' DOT11_PHY_TYPE number
  std::string phy;              // "802.11ax" etc., where the system tells it directly
  std::optional<int> signalPct;  // 0-100, Windows' signal quality
  std::optional<int> signalDbm;
  std::optional<double> rxMbps;  // the link's receive and transmit rates
  std::optional<double> txMbps;
  std::optional<int> channel;
  std::optional<int> freqMhz;  // the channel's centre frequency
  // A wired link (and the fallback for others): the negotiated speed.
  std::optional<double> speedMbps;
  std::optional<double> txSpeedMbps;
  std::string duplex;  // "full", "half" or ""
  // The record's names of figures the system would not give.
  std::vector<std::string> missing;
  // Windows: the calls that give the generation and the frequency were not
  // made, since without the user's consent to location they raise a prompt.
  bool locationWithheld = false;
};

// Reads the link of adapter `a`, whose kind is "wifi", "ethernet",
// "cellular" or "". Never throws.
LinkReading readLink(const Adapter& a, const std::string& kind);

// POSIX builds only: a wired interface's negotiated speed and duplex from the
// sysfs tree under sysClassNet (normally "/sys/class/net"). A link that is
// down (speed -1, or the read failing with EINVAL) gives no speed.
LinkReading wiredLinkFromSys(const std::string& sysClassNet, const std::string& name);

}  // namespace quorvel::platform
