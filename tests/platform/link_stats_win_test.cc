// The Native Wi-Fi API's and the interface table's structures, built here,
// turned into the record's link key; a refused call leaves its figures out.
#include <gtest/gtest.h>

#include "line/link.h"
#include "platform/wlan_win.h"

namespace quorvel {
namespace {

WLAN_CONNECTION_ATTRIBUTES connection(unsigned phy, ULONG quality, ULONG rxKbps, ULONG txKbps) {
  WLAN_CONNECTION_ATTRIBUTES c{};
  c.isState = wlan_interface_state_connected;
  c.wlanAssociationAttributes.dot11PhyType = static_cast<DOT11_PHY_TYPE>(phy);
  c.wlanAssociationAttributes.wlanSignalQuality = quality;
  c.wlanAssociationAttributes.ulRxRate = rxKbps;
  c.wlanAssociationAttributes.ulTxRate = txKbps;
  return c;
}

TEST(WlanMappingTest, StructuresOnATable) {
  struct Row {
    const char* what;
    bool conn;
    unsigned phy;
    ULONG quality, rx, tx;
    std::optional<LONG> rssi;
    std::optional<ULONG> channel;
    ULONG centreKhz;  // 0: no BSS entry
    // Expected.
    std::optional<int> pct, dbm;
    std::optional<double> rxMbps, txMbps, band;
    std::optional<int> ch;
    std::string phyName;
    std::vector<std::string> missing;
  } rows[] = {
      {"ac on channel 36", true, 8, 100, 866700, 650000, -52, 36, 5180000, 100, -52, 866.7, 650.0, 5.0, 36,
       "802.11ac", {}},
      {"n on channel 1", true, 7, 50, 72200, 65000, -71, 1, 2412000, 50, -71, 72.2, 65.0, 2.4, 1, "802.11n", {}},
      {"g on channel 6, no BSS entry", true, 6, 0, 54000, 54000, -88, 6, 0, 0, -88, 54.0, 54.0, 2.4, 6, "802.11g", {}},
      {"ac on 149, no BSS entry", true, 8, 70, 433300, 433300, -60, 149, 0, 70, -60, 433.3, 433.3, 5.0, 149,
       "802.11ac", {}},
      {"ax on 6 GHz: the frequency tells the band", true, 10, 90, 1201000, 1201000, -48, 37, 6135000, 90, -48, 1201.0,
       1201.0, 6.0, 37, "802.11ax", {}},
      {"a quality above 100 is 100", true, 10, 140, 0, 0, std::nullopt, std::nullopt, 5500000, 100, std::nullopt,
       std::nullopt, std::nullopt, 5.0, 100, "802.11ax", {"signal_dbm", "channel"}},
      {"an unknown PHY", true, 0x80000001, 60, 1000, 1000, -65, 11, 0, 60, -65, 1.0, 1.0, 2.4, 11, "", {}},
      // Calls the system refused (newer Windows without location permission).
      {"every call refused", false, 0, 0, 0, 0, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, "",
       {"phy", "signal_pct", "rx_mbps", "tx_mbps", "signal_dbm", "channel", "band_ghz"}},
      {"only the connection refused", false, 0, 0, 0, 0, -58, 44, 0, std::nullopt, -58, std::nullopt, std::nullopt,
       5.0, 44, "", {"phy", "signal_pct", "rx_mbps", "tx_mbps"}},
  };
  for (const auto& r : rows) {
    WLAN_CONNECTION_ATTRIBUTES c = connection(r.phy, r.quality, r.rx, r.tx);
    LONG rssi = r.rssi.value_or(0);
    ULONG channel = r.channel.value_or(0);
    WLAN_BSS_ENTRY bss{};
    bss.ulChCenterFrequency = r.centreKhz;
    platform::LinkReading got = platform::fromWlan(r.conn ? &c : nullptr, r.rssi ? &rssi : nullptr,
                                                   r.channel ? &channel : nullptr, r.centreKhz ? &bss : nullptr);
    LinkResult l = linkResult("wifi", got);
    EXPECT_EQ(l.SignalPct, r.pct) << r.what;
    EXPECT_EQ(l.SignalDbm, r.dbm) << r.what;
    EXPECT_EQ(l.RxMbps, r.rxMbps) << r.what;
    EXPECT_EQ(l.TxMbps, r.txMbps) << r.what;
    EXPECT_EQ(l.BandGhz, r.band) << r.what;
    EXPECT_EQ(l.Channel, r.ch) << r.what;
    EXPECT_EQ(l.Phy, r.phyName) << r.what;
    EXPECT_EQ(l.Missing, r.missing) << r.what;
  }
}

TEST(WlanMappingTest, InterfaceRowSpeeds) {
  MIB_IF_ROW2 up{};
  up.MediaConnectState = MediaConnectStateConnected;
  up.ReceiveLinkSpeed = 1000000000ULL;
  up.TransmitLinkSpeed = 100000000ULL;
  LinkResult l = linkResult("ethernet", platform::fromIfRow(&up));
  EXPECT_EQ(l.RxMbps, 1000.0);
  EXPECT_EQ(l.TxMbps, 100.0);
  EXPECT_TRUE(l.Missing.empty());
  MIB_IF_ROW2 down = up;
  down.MediaConnectState = MediaConnectStateDisconnected;
  MIB_IF_ROW2 unknown = up;
  unknown.ReceiveLinkSpeed = ~0ULL;
  unknown.TransmitLinkSpeed = 0;
  const MIB_IF_ROW2* rows[] = {nullptr, &down, &unknown};
  for (const MIB_IF_ROW2* row : rows) {
    LinkResult x = linkResult("ethernet", platform::fromIfRow(row));
    EXPECT_FALSE(x.RxMbps);
    EXPECT_FALSE(x.TxMbps);
    EXPECT_EQ(x.Missing, (std::vector<std::string>{"rx_mbps", "tx_mbps"}));
  }
}

// Whatever this system's Wi-Fi API answers (Wine has none to speak of), the
// link of the route adapter is read without a crash.
TEST(WlanMappingTest, TheRouteAdaptersLinkIsRead) {
  LinkResult l = measureLink();
  EXPECT_TRUE(l.Kind == "" || l.Kind == "ethernet" || l.Kind == "wifi" || l.Kind == "cellular") << l.Kind;
}

}  // namespace
}  // namespace quorvel
