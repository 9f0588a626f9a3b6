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

// 2.4, 5 or 6 (GHz) for a centre frequency in MHz; empty outside the Wi-Fi bands.
std::optional<double> bandFromFrequency(int mhz);
// The channel number of a centre frequency in MHz.
std::optional<int> channelFromFrequency(int mhz);
// The band of a channel number when the frequency is not known: 1-14 are
// 2.4 GHz, 32-177 are 5 GHz. (6 GHz reuses low numbers; only a frequency
// tells it.)
std::optional<double> bandFromChannel(int channel);

// The record of a reading: a Wi-Fi link's rates, signal, band (from the
// frequency, else the channel), channel and generation; a wired link's
// negotiated speed as both rates.
LinkResult linkResult(const std::string& kind, const platform::LinkReading& reading);

// The link of the adapter that carries the route to the internet; the kind
// alone (or nothing) when that adapter cannot be found. Never throws.
LinkResult measureLink();

}  // namespace quorvel
