// The computer's own link to the router: its kind, its rates and, on Wi-Fi,
// the radio's signal, band, channel and generation. Whether the link, not the
// line, limits what any test can see. No network name, access point address
// or hardware address is kept: they tell where the computer is.
#pragma once

#include <optional>
#include <string>

#include "platform/link_stats.h"
#include "result/result.h"

namespace quorvel {

// "802.11a/b/g/n/ac/ad/ax/be" for Windows' DOT11_PHY_TYPE numbers; "" for
// unknown ones (also the older FHSS, DSSS and infrared ones).
std::string phyName(int dot11PhyType);

// 2.4, 5, 6 or 60 (GHz) for a centre frequency in MHz (5 includes the 4.9
// GHz channels, as the kernel counts them); empty outside the Wi-Fi bands.
std::optional<double> bandFromFrequency(int mhz);
// The channel number of a centre frequency in MHz.
std::optional<int> channelFromFrequency(int mhz);
// The band of a channel number when the frequency is not known, only where
// the number belongs to one band alone. 6 GHz numbers its channels 1, 5, 9
// ... 233 (and 2), over 2.4 GHz's 1, 5, 9, 13 and 5 GHz's 149-177: those
// numbers give no band, and a number never gives 6 GHz, since a driver that
// names a 6 GHz link by its channel gives no other sign of the band.
std::optional<double> bandFromChannel(int channel);

// The record of a reading: a Wi-Fi link's rates, signal, band (from the
// frequency, else the channel), channel and generation; a wired link's
// negotiated speed as both rates. Figures the system keeps behind location
// permission, which was not asked for, are named in Withheld as well as in
// Missing.
LinkResult linkResult(const std::string& kind, const platform::LinkReading& reading);

// The link of the hardware adapter that carries the traffic to the internet:
// the route's own adapter, or, when the route goes through a VPN, the
// adapter under it (Vpn set). The kind alone (or nothing) when no adapter
// can be found. Never throws.
LinkResult measureLink();

}  // namespace quorvel
