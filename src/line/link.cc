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
  if (mhz >= 5150 && mhz <= 5925) return 5.0;
  if (mhz > 5925 && mhz <= 7125) return 6.0;
  return std::nullopt;
}

std::optional<int> channelFromFrequency(int mhz) {
  if (mhz == 2484) return 14;
  if (mhz >= 2412 && mhz < 2484) return (mhz - 2407) / 5;
  // 6 GHz channel 2 sits below the band's own numbering.
  if (mhz == 5935) return 2;
  if (mhz > 5950 && mhz <= 7125) return (mhz - 5950) / 5;
  if (mhz >= 5150 && mhz <= 5925) return (mhz - 5000) / 5;
  return std::nullopt;
}

std::optional<double> bandFromChannel(int channel) {
  if (channel >= 1 && channel <= 14) return 2.4;
  if (channel >= 32 && channel <= 177) return 5.0;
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
  return out;
}

LinkResult measureLink() {
  try {
    auto a = routeAdapter();
    if (!a) return LinkResult{};
    std::string kind = linkTypeName(a->ifType);
    if (kind.empty()) return LinkResult{};
    return linkResult(kind, platform::readLink(*a, kind));
  } catch (...) {
    return LinkResult{};
  }
}

}  // namespace quorvel
