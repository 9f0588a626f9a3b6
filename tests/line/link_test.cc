// The computer's own link: radio numbers turned into bands, channels and
// generations, and a reading turned into the record's key.
#include "line/link.h"

#include <gtest/gtest.h>

#include "result/json_writer.h"

namespace quorvel {
namespace {

TEST(LinkNumbersTest, FrequenciesChannelsAndGenerations) {
  struct Freq {
    int mhz;
    std::optional<double> band;
    std::optional<int> channel;
  } freqs[] = {
      {2412, 2.4, 1}, {2437, 2.4, 6}, {2472, 2.4, 13}, {2484, 2.4, 14}, {5180, 5.0, 36},
      {5745, 5.0, 149}, {5825, 5.0, 165}, {5955, 6.0, 1}, {6115, 6.0, 33}, {7115, 6.0, 233},
      {5935, 6.0, 2}, {0, std::nullopt, std::nullopt}, {900, std::nullopt, std::nullopt},
      // 802.11ad's 60 GHz channels, and Japan's 4.9 GHz ones in the 5 GHz band.
      {58320, 60.0, 1}, {60480, 60.0, 2}, {69120, 60.0, 6}, {4920, 5.0, 184}, {4980, 5.0, 196},
  };
  for (const auto& f : freqs) {
    EXPECT_EQ(bandFromFrequency(f.mhz), f.band) << f.mhz;
    EXPECT_EQ(channelFromFrequency(f.mhz), f.channel) << f.mhz;
  }
  struct Chan {
    int channel;
    std::optional<double> band;
  } chans[] = {// 6 GHz numbers its channels 1, 5, 9 ... 233: those numbers alone give no band.
               {1, std::nullopt}, {5, std::nullopt}, {13, std::nullopt}, {149, std::nullopt}, {177, std::nullopt},
               {37, std::nullopt}, {233, std::nullopt}, {2, std::nullopt},
               // Numbers of one band only.
               {6, 2.4}, {11, 2.4}, {14, 2.4}, {36, 5.0}, {64, 5.0}, {100, 5.0}, {144, 5.0}, {184, 5.0},
               {0, std::nullopt}, {15, std::nullopt}, {181, std::nullopt}, {38, std::nullopt}};
  for (const auto& c : chans) EXPECT_EQ(bandFromChannel(c.channel), c.band) << c.channel;
  std::pair<int, std::string> phys[] = {{4, "802.11a"}, {5, "802.11b"}, {6, "802.11g"}, {7, "802.11n"},
                                        {8, "802.11ac"}, {9, "802.11ad"}, {10, "802.11ax"}, {11, "802.11be"},
                                        {0, ""}, {2, ""}, {12, ""}, {-1, ""}};
  for (const auto& [t, name] : phys) EXPECT_EQ(phyName(t), name) << t;
}

TEST(LinkRecordTest, ReadingsBecomeTheKey) {
  platform::LinkReading wifi;
  wifi.phyType = 8;
  wifi.signalPct = 80;
  wifi.signalDbm = -52;
  wifi.rxMbps = 866.7;
  wifi.txMbps = 650;
  wifi.freqMhz = 5180;
  LinkResult w = linkResult("wifi", wifi);
  EXPECT_EQ(w.BandGhz, 5.0);
  EXPECT_EQ(w.Channel, 36);
  EXPECT_EQ(w.Phy, "802.11ac");

  // Without the frequency the channel tells the band; a channel from the
  // system beats the one a frequency implies.
  platform::LinkReading noFreq;
  noFreq.channel = 6;
  noFreq.missing = {"band_ghz"};
  LinkResult n = linkResult("wifi", noFreq);
  EXPECT_EQ(n.BandGhz, 2.4);
  EXPECT_EQ(n.Missing, std::vector<std::string>{"band_ghz"});
  platform::LinkReading sixGHz;
  sixGHz.channel = 37;
  sixGHz.freqMhz = 6135;
  EXPECT_EQ(linkResult("wifi", sixGHz).BandGhz, 6.0);
  EXPECT_EQ(linkResult("wifi", sixGHz).Channel, 37);
  // A 6 GHz link known by its channel alone has no band, rather than 2.4 or 5.
  platform::LinkReading sixByChannel;
  sixByChannel.channel = 5;
  EXPECT_FALSE(linkResult("wifi", sixByChannel).BandGhz);

  // What Windows keeps behind location permission is named twice: withheld,
  // and missing like every figure the record lacks.
  platform::LinkReading withheld;
  withheld.signalDbm = -61;
  withheld.channel = 36;
  withheld.missing = {"signal_pct"};
  withheld.locationWithheld = true;
  LinkResult h = linkResult("wifi", withheld);
  EXPECT_EQ(h.BandGhz, 5.0);
  EXPECT_EQ(h.Withheld, std::vector<std::string>{"phy"});
  EXPECT_EQ(h.Missing, (std::vector<std::string>{"signal_pct", "phy"}));
  withheld.channel = 37;
  withheld.missing = {"signal_pct", "band_ghz"};
  h = linkResult("wifi", withheld);
  EXPECT_EQ(h.Withheld, (std::vector<std::string>{"phy", "band_ghz"}));
  EXPECT_EQ(h.Missing, (std::vector<std::string>{"signal_pct", "band_ghz", "phy"}));
  // Linux names the generation itself.
  platform::LinkReading named;
  named.phy = "802.11ax";
  named.phyType = 7;
  EXPECT_EQ(linkResult("wifi", named).Phy, "802.11ax");

  // A wired link's speed is both of its rates; radio figures are not its own.
  platform::LinkReading wired;
  wired.speedMbps = 100;
  wired.txSpeedMbps = 100;
  wired.signalDbm = -40;
  LinkResult e = linkResult("ethernet", wired);
  EXPECT_EQ(e.RxMbps, 100.0);
  EXPECT_EQ(e.TxMbps, 100.0);
  EXPECT_FALSE(e.SignalDbm);

  Result r;
  std::string without = toJSON(r);
  r.Link = w;
  std::string with = toJSON(r);
  ASSERT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  EXPECT_EQ(with.substr(without.size() - 1),
            ",\"link\":{\"kind\":\"wifi\",\"rx_mbps\":866.7,\"tx_mbps\":650,\"signal_dbm\":-52,\"signal_pct\":80,"
            "\"band_ghz\":5,\"channel\":36,\"phy\":\"802.11ac\",\"missing\":[],\"vpn\":false,\"withheld\":[]}}");
  r.Link = linkResult("wifi", noFreq);
  EXPECT_NE(toJSON(r).find(",\"link\":{\"kind\":\"wifi\",\"band_ghz\":2.4,\"channel\":6,\"missing\":[\"band_ghz\"],"
                           "\"vpn\":false,\"withheld\":[]}}"),
            std::string::npos)
      << toJSON(r);
  r.Link = LinkResult{};
  EXPECT_NE(toJSON(r).find(",\"link\":{\"kind\":\"\",\"missing\":[],\"vpn\":false,\"withheld\":[]}}"),
            std::string::npos);
  // A VPN over the link, and what Windows withheld, come last.
  LinkResult v = h;
  v.Vpn = true;
  r.Link = v;
  EXPECT_NE(toJSON(r).find("\"missing\":[\"signal_pct\",\"band_ghz\",\"phy\"],\"vpn\":true,"
                           "\"withheld\":[\"phy\",\"band_ghz\"]}}"),
            std::string::npos)
      << toJSON(r);
}

}  // namespace
}  // namespace quorvel
