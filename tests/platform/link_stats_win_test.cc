// The Native Wi-Fi API's and the interface table's structures, built here,
// turned into the record's link key; a refused call leaves its figures out.
#include <gtest/gtest.h>

#include <map>

#include "line/link.h"
#include "platform/way_out.h"
#include "platform/routes_win.h"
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
      // 149 is a 6 GHz channel's number too: only the frequency tells.
      {"ac on 149, no BSS entry", true, 8, 70, 433300, 433300, -60, 149, 0, 70, -60, 433.3, 433.3, std::nullopt, 149,
       "802.11ac", {"band_ghz"}},
      {"ax on 6 GHz: the frequency tells the band", true, 10, 90, 1201000, 1201000, -48, 37, 6135000, 90, -48, 1201.0,
       1201.0, 6.0, 37, "802.11ax", {}},
      {"a quality above 100 is 100", true, 10, 140, 0, 0, std::nullopt, std::nullopt, 5500000, 100, std::nullopt,
       std::nullopt, std::nullopt, 5.0, 100, "802.11ax", {"rx_mbps", "tx_mbps", "signal_dbm", "channel"}},
      {"an unknown PHY", true, 0x80000001, 60, 1000, 1000, -65, 11, 0, 60, -65, 1.0, 1.0, 2.4, 11, "", {}},
      // Calls the system refused.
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
    platform::LinkReading got =
        platform::fromWlan(r.conn ? &c : nullptr, r.rssi ? &rssi : nullptr, r.channel ? &channel : nullptr,
                           r.centreKhz ? &bss : nullptr, nullptr, true);
    LinkResult l = linkResult("wifi", got);
    EXPECT_EQ(l.SignalPct, r.pct) << r.what;
    EXPECT_EQ(l.SignalDbm, r.dbm) << r.what;
    EXPECT_EQ(l.RxMbps, r.rxMbps) << r.what;
    EXPECT_EQ(l.TxMbps, r.txMbps) << r.what;
    EXPECT_EQ(l.BandGhz, r.band) << r.what;
    EXPECT_EQ(l.Channel, r.ch) << r.what;
    EXPECT_EQ(l.Phy, r.phyName) << r.what;
    EXPECT_EQ(l.Missing, r.missing) << r.what;
    EXPECT_TRUE(l.Withheld.empty()) << r.what;
  }
}

// Without the user's consent to location the connection and the BSS list
// are never asked for: the signal comes from the RSSI, the band from the
// channel where it can, the rates from the interface row, and the record
// says what Windows withheld.
TEST(WlanMappingTest, WithoutLocationTheRatesComeFromTheInterfaceRow) {
  MIB_IF_ROW2 row{};
  row.MediaConnectState = MediaConnectStateConnected;
  row.ReceiveLinkSpeed = 1201000000ULL;
  row.TransmitLinkSpeed = 864000000ULL;
  LONG rssi = -63;
  ULONG ch36 = 36, ch37 = 37;
  LinkResult five = linkResult("wifi", platform::fromWlan(nullptr, &rssi, &ch36, nullptr, &row, false));
  EXPECT_EQ(five.SignalDbm, -63);
  EXPECT_FALSE(five.SignalPct);
  EXPECT_EQ(five.RxMbps, 1201.0);
  EXPECT_EQ(five.TxMbps, 864.0);
  EXPECT_EQ(five.BandGhz, 5.0);
  EXPECT_EQ(five.Channel, 36);
  EXPECT_EQ(five.Phy, "");
  EXPECT_EQ(five.Withheld, std::vector<std::string>{"phy"});
  EXPECT_EQ(five.Missing, (std::vector<std::string>{"phy", "signal_pct"}));
  // A 6 GHz channel's number leaves the band to the withheld frequency.
  LinkResult six = linkResult("wifi", platform::fromWlan(nullptr, &rssi, &ch37, nullptr, &row, false));
  EXPECT_FALSE(six.BandGhz);
  EXPECT_EQ(six.Withheld, (std::vector<std::string>{"phy", "band_ghz"}));
  // With the consent given, a refused connection is a failure, not a withholding.
  LinkResult refused = linkResult("wifi", platform::fromWlan(nullptr, &rssi, &ch36, nullptr, &row, true));
  EXPECT_TRUE(refused.Withheld.empty());
  EXPECT_EQ(refused.RxMbps, 1201.0);
  // The connection's own rates come before the interface row's.
  WLAN_CONNECTION_ATTRIBUTES c = connection(10, 80, 573500, 573500);
  LinkResult located = linkResult("wifi", platform::fromWlan(&c, &rssi, &ch36, nullptr, &row, true));
  EXPECT_EQ(located.RxMbps, 573.5);
  EXPECT_EQ(located.Phy, "802.11ax");
}

TEST(WlanMappingTest, LocationConsentNeedsEverySwitch) {
  EXPECT_TRUE(platform::locationConsent(L"Allow", L"Allow", L"Allow"));
  EXPECT_FALSE(platform::locationConsent(L"Allow", L"Allow", L"Deny"));
  EXPECT_FALSE(platform::locationConsent(L"Deny", L"Allow", L"Allow"));
  EXPECT_FALSE(platform::locationConsent(L"Allow", L"", L"Allow"));  // never set: Windows asks
  EXPECT_FALSE(platform::locationConsent(L"", L"", L""));
  // This system's answer (Wine's registry holds no consent store) is read without a crash.
  (void)platform::locationAllowed();
}

MIB_IPFORWARD_ROW2 defaultRow(ADDRESS_FAMILY family, NET_IFINDEX index, ULONG metric, const char* gateway) {
  MIB_IPFORWARD_ROW2 r{};
  r.DestinationPrefix.Prefix.si_family = family;
  r.DestinationPrefix.PrefixLength = 0;
  r.InterfaceIndex = index;
  r.Metric = metric;
  r.NextHop.si_family = family;
  if (family == AF_INET) inet_pton(AF_INET, gateway, &r.NextHop.Ipv4.sin_addr);
  else inet_pton(AF_INET6, gateway, &r.NextHop.Ipv6.sin6_addr);
  return r;
}

// Windows sends by the lowest sum of the route's and the interface's
// metrics, whatever the rows' order.
TEST(DefaultRouteWin, TheLowestMetricWins) {
  MIB_IPFORWARD_ROW2 rows[] = {
      defaultRow(AF_INET, 7, 0, "192.168.1.1"),    // Wi-Fi: interface metric 55
      defaultRow(AF_INET, 12, 0, "10.0.0.1"),      // cable: interface metric 25
      defaultRow(AF_INET, 20, 256, "172.16.0.1"),  // disconnected
      defaultRow(AF_INET6, 7, 256, "fe80::1"),
  };
  MIB_IPFORWARD_ROW2 subnet = defaultRow(AF_INET, 30, 0, "0.0.0.0");
  subnet.DestinationPrefix.PrefixLength = 24;
  std::map<NET_IFINDEX, std::optional<ULONG>> ifMetric = {{7, 55}, {12, 25}, {20, std::nullopt}, {30, 1}};
  auto metric = [&](const MIB_IPFORWARD_ROW2& r) { return ifMetric[r.InterfaceIndex]; };
  const MIB_IPFORWARD_ROW2* best = platform::lowestDefaultRoute(rows, 4, AF_INET, metric);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->InterfaceIndex, 12u);
  // The route's own metric counts as well: a VPN's route with metric 1 on
  // an interface of metric 5 beats both.
  MIB_IPFORWARD_ROW2 withVpn[] = {rows[0], rows[1], defaultRow(AF_INET, 40, 1, "10.8.0.1")};
  ifMetric[40] = 5;
  EXPECT_EQ(platform::lowestDefaultRoute(withVpn, 3, AF_INET, metric)->InterfaceIndex, 40u);
  EXPECT_EQ(platform::lowestDefaultRoute(rows, 4, AF_INET6, metric)->InterfaceIndex, 7u);
  EXPECT_FALSE(platform::lowestDefaultRoute(&subnet, 1, AF_INET, metric));
  EXPECT_FALSE(platform::lowestDefaultRoute(&rows[2], 1, AF_INET, metric));
  EXPECT_FALSE(platform::lowestDefaultRoute(nullptr, 0, AF_INET, metric));
}

// Only an interface row with the hardware flag is the computer's own card;
// with no card connected, virtual adapters that are up are no link.
TEST(InterfaceRowWin, TheHardwareFlagDecidesTheLink) {
  MIB_IF_ROW2 card{};
  card.InterfaceAndOperStatusFlags.HardwareInterface = TRUE;
  card.OperStatus = IfOperStatusUp;
  MIB_IF_ROW2 vpn{};
  vpn.OperStatus = IfOperStatusUp;
  MIB_IF_ROW2 unplugged = card;
  unplugged.OperStatus = IfOperStatusDown;
  EXPECT_TRUE(platform::rowFacts(card).hardware);
  EXPECT_TRUE(platform::rowFacts(card).up);
  EXPECT_FALSE(platform::rowFacts(vpn).hardware);
  EXPECT_FALSE(platform::rowFacts(unplugged).up);
  auto state = [](const char* name, const MIB_IF_ROW2& row, bool addressed) {
    platform::RowFacts f = platform::rowFacts(row);
    return platform::InterfaceState{name, f.hardware, f.up, f.up && addressed};
  };
  // Hyper-V's switch holds the address; the card under it is up.
  EXPECT_TRUE(platform::linkFromInterfaces({state("card", card, false), state("vEthernet", vpn, true)}));
  // Cable out, Wi-Fi off: the WSL and VPN adapters are still up with addresses.
  EXPECT_FALSE(platform::linkFromInterfaces({state("card", unplugged, true), state("WSL", vpn, true)}));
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
