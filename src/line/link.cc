#include "line/link.h"

#include "line/local_link.h"

namespace quorvel {

std::string phyName(int t) {
  switch (t) {
    case 4: return "802.11a";
    case 5: return "802.11b";
    case 6: return "802.11g";
    case 7: return "802.11n";
    case 8: return "802.11ac";
    case 9: return "802.11ad";
    case 10: return "802.11ax";
    case 11: return "802.11be";
    default: return "";
  }
}

std::optional<double> bandFromFrequency(int mhz) {
  if (mhz >= 2400 && mhz <= 2500) return 2.4;
  if (mhz >= 4900 && mhz <= 5925) return 5.0;
  if (mhz > 5925 && mhz <= 7125) return 6.0;
  if (mhz >= 57000 && mhz <= 71000) return 60.0;
  return std::nullopt;
}

std::optional<int> channelFromFrequency(int mhz) {
  if (mhz == 2484) return 14;
  if (mhz >= 2412 && mhz < 2484) return (mhz - 2407) / 5;
  // 6 GHz channel 2 sits below the band's own numbering.
  if (mhz == 5935) return 2;
  if (mhz > 5950 && mhz <= 7125) return (mhz - 5950) / 5;
  if (mhz >= 5150 && mhz <= 5925) return (mhz - 5000) / 5;
  // Japan's 4.9 GHz channels, numbered from 4000 MHz.
  if (mhz >= 4910 && mhz <= 4980) return (mhz - 4000) / 5;
  // 802.11ad/ay: 2.16 GHz wide channels from 58.32 GHz.
  if (mhz >= 58320 && mhz <= 70200 && (mhz - 58320) % 2160 == 0) return (mhz - 56160) / 2160;
  return std::nullopt;
}

std::optional<double> bandFromChannel(int channel) {
  bool sixGHz = channel == 2 || (channel >= 1 && channel <= 233 && channel % 4 == 1);
  if (channel >= 1 && channel <= 14) return sixGHz ? std::nullopt : std::optional<double>(2.4);
  // 5 GHz's 20 MHz channels, and the 4.9 GHz ones of Japan.
  bool fiveGHz = (channel >= 32 && channel <= 68 && channel % 4 == 0) ||
                 (channel >= 96 && channel <= 144 && channel % 4 == 0) ||
                 (channel >= 149 && channel <= 177 && channel % 4 == 1) ||
                 (channel >= 184 && channel <= 196 && channel % 4 == 0);
  if (fiveGHz && !sixGHz) return 5.0;
  return std::nullopt;
}

LinkResult linkResult(const std::string& kind, const platform::LinkReading& r) {
  LinkResult out;
  out.Kind = kind;
  out.Missing = r.missing;
  if (kind != "wifi") {
    out.RxMbps = r.speedMbps;
    out.TxMbps = r.txSpeedMbps;
    return out;
  }
  out.RxMbps = r.rxMbps;
  out.TxMbps = r.txMbps;
  out.SignalDbm = r.signalDbm;
  out.SignalPct = r.signalPct;
  out.Channel = r.channel;
  if (r.freqMhz) {
    out.BandGhz = bandFromFrequency(*r.freqMhz);
    if (!out.Channel) out.Channel = channelFromFrequency(*r.freqMhz);
  }
  if (!out.BandGhz && out.Channel) out.BandGhz = bandFromChannel(*out.Channel);
  out.Phy = !r.phy.empty() ? r.phy : r.phyType ? phyName(*r.phyType) : "";
  if (r.locationWithheld) {
    // Only the access point's entry tells the generation, and the frequency
    // where the channel leaves the band open.
    if (out.Phy.empty()) out.Withheld.push_back("phy");
    if (!out.BandGhz) out.Withheld.push_back("band_ghz");
  }
  auto miss = [&](const std::string& name) {
    for (const auto& m : out.Missing)
      if (m == name) return;
    out.Missing.push_back(name);
  };
  for (const auto& w : out.Withheld) miss(w);
  // A channel that belongs to two bands leaves the band unknown too.
  if (!out.BandGhz) miss("band_ghz");
  return out;
}

LinkResult measureLink() {
  try {
    auto c = routeCarrier();
    if (!c) return LinkResult{};
    LinkResult out;
    // A virtual adapter's kind and speed are its driver's inventions (a
    // bridge, a tap or a virtual switch reads as a 10 Gbps cable).
    std::string kind = c->real ? linkTypeName(c->adapter.ifType) : "";
    if (!kind.empty()) out = linkResult(kind, platform::readLink(c->adapter, kind));
    out.Vpn = c->vpn;
    return out;
  } catch (...) {
    return LinkResult{};
  }
}

}  // namespace quorvel
