// The Wi-Fi link's figures from nl80211 answers built here with libnl, and a
// wired link's speed from a sysfs tree built per case.
#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "line/link.h"
#include "platform/link_stats.h"
#include "platform/nl80211_posix.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr release a message through libnl, so the messages built for a table row are freed
// when that row ends, whatever its checks find.
struct MsgFree {
  void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using Msg = std::unique_ptr<nl_msg, MsgFree>;

// Starts an answer for interface 3 in memory; no socket is opened. The generic netlink header has
// to go in before the attributes, which are appended behind it.
Msg message(int cmd) {
  Msg m(nlmsg_alloc());
  genlmsg_put(m.get(), NL_AUTO_PORT, NL_AUTO_SEQ, 28, 0, 0, static_cast<uint8_t>(cmd), 0);
  nla_put_u32(m.get(), NL80211_ATTR_IFINDEX, 3);
  return m;
}

// One direction's rate in the kernel's units, so 8667 means 866.7 Mbit/s. A field left at 0 puts
// no attribute into the message.
struct Rate {
  int bitrate32 = 0;  // 100 kbit/s
  int bitrate16 = 0;
  int mcsKind = 0;  // a rate-info MCS attribute, 0 for none
};

// The attributes must be put between the nest's start and end, because the end call fixes the
// nest's length. An all-zero Rate leaves an empty nest, from which no rate is expected.
void putRate(nl_msg* m, int attr, const Rate& r) {
  nlattr* nest = nla_nest_start(m, attr);
  if (r.bitrate32) nla_put_u32(m, NL80211_RATE_INFO_BITRATE32, r.bitrate32);
  if (r.bitrate16) nla_put_u16(m, NL80211_RATE_INFO_BITRATE, static_cast<uint16_t>(r.bitrate16));
  // The index is 7 for every kind, so the expected 802.11 generation can only come from which
  // attribute is present.
  if (r.mcsKind) nla_put_u8(m, r.mcsKind, 7);
  nla_nest_end(m, nest);
}

TEST(Nl80211Test, StationAndInterfaceAnswers) {
  struct Row {
    const char* what;
    // Without a value the whole station info nest is left out, rates included. A 0 is written like
    // any other value, and the legacy row expects it to be read as unknown.
    std::optional<int> signal;  // as the driver puts it: a signed byte
    Rate rx, tx;
    int freq;
    std::optional<int> wantDbm;
    std::optional<double> wantRx, wantTx;
    std::string wantPhy;
    std::optional<double> wantBand;
    std::optional<int> wantChannel;
  } rows[] = {
      {"802.11ac on 5 GHz", -52, {8667, 0, NL80211_RATE_INFO_VHT_MCS}, {6500, 0, NL80211_RATE_INFO_VHT_MCS}, 5180,
       -52, 866.7, 650.0, "802.11ac", 5.0, 36},
      {"802.11ax on 6 GHz", -61, {24019, 0, NL80211_RATE_INFO_HE_MCS}, {0, 0, 0}, 6135, -61, 2401.9, std::nullopt,
       "802.11ax", 6.0, 37},
      {"802.11n on 2.4 GHz, 16-bit rates", -75, {0, 722, NL80211_RATE_INFO_MCS}, {0, 650, NL80211_RATE_INFO_MCS},
       2437, -75, 72.2, 65.0, "802.11n", 2.4, 6},
      {"legacy rates, signal unknown", 0, {0, 540, 0}, {0, 540, 0}, 2412, std::nullopt, 54.0, 54.0, "", 2.4, 1},
      // Wi-Fi 7: the EHT MCS attribute names the generation.
      {"802.11be on 6 GHz", -55, {57647, 0, NL80211_RATE_INFO_EHT_MCS}, {28823, 0, NL80211_RATE_INFO_EHT_MCS}, 6455,
       -55, 5764.7, 2882.3, "802.11be", 6.0, 101},
      {"802.11be received, 802.11ax sent", -58, {28823, 0, NL80211_RATE_INFO_EHT_MCS},
       {12010, 0, NL80211_RATE_INFO_HE_MCS}, 5955, -58, 2882.3, 1201.0, "802.11be", 6.0, 1},
      {"802.11ad at 60 GHz", -60, {46200, 0, 0}, {46200, 0, 0}, 60480, -60, 4620.0, 4620.0, "", 60.0, 2},
      {"no station info", std::nullopt, {}, {}, 0, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt,
       std::nullopt},
  };
  for (const auto& r : rows) {
    // Both messages of a row fill this one reading, and a fresh one per row keeps figures from
    // leaking into the next.
    platform::LinkReading got;
    Msg st = message(NL80211_CMD_NEW_STATION);
    if (r.signal) {
      nlattr* info = nla_nest_start(st.get(), NL80211_ATTR_STA_INFO);
      // The signal travels as a signed byte in an unsigned attribute: -52 is stored as 204 (0xCC),
      // and the reader has to turn it back.
      nla_put_u8(st.get(), NL80211_STA_INFO_SIGNAL, static_cast<uint8_t>(static_cast<int8_t>(*r.signal)));
      putRate(st.get(), NL80211_STA_INFO_RX_BITRATE, r.rx);
      putRate(st.get(), NL80211_STA_INFO_TX_BITRATE, r.tx);
      nla_nest_end(st.get(), info);
    }
    platform::readStationMessage(st.get(), got);
    Msg ifc = message(NL80211_CMD_NEW_INTERFACE);
    // A frequency of 0 leaves the attribute out, and then neither band nor channel is expected.
    if (r.freq) nla_put_u32(ifc.get(), NL80211_ATTR_WIPHY_FREQ, r.freq);
    platform::readInterfaceMessage(ifc.get(), got);
    // Band and channel follow from the frequency in MHz: 5180 gives (5180 - 5000) / 5 = 36, 6135
    // gives (6135 - 5950) / 5 = 37, and 2437 gives (2437 - 2407) / 5 = 6.
    LinkResult l = linkResult("wifi", got);
    EXPECT_EQ(l.SignalDbm, r.wantDbm) << r.what;
    EXPECT_EQ(l.RxMbps, r.wantRx) << r.what;
    EXPECT_EQ(l.TxMbps, r.wantTx) << r.what;
    EXPECT_EQ(l.Phy, r.wantPhy) << r.what;
    EXPECT_EQ(l.BandGhz, r.wantBand) << r.what;
    EXPECT_EQ(l.Channel, r.wantChannel) << r.what;
  }
}

// A multi-link interface has no frequency of its own; each link has one.
TEST(Nl80211Test, MultiLinkTakesTheHighestLinksFrequency) {
  struct Row {
    const char* what;
    std::vector<int> links;  // frequencies, 0 for a link without one
    std::optional<double> band;
    std::optional<int> channel;
  } rows[] = {
      {"2.4, 5 and 6 GHz links", {2437, 5180, 6115}, 6.0, 33},
      {"5 GHz and a link without a frequency", {0, 5745}, 5.0, 149},
      {"no links", {}, std::nullopt, std::nullopt},
  };
  // The highest frequency has to win wherever it stands in the list: 6115 comes last in its row
  // and gives channel (6115 - 5950) / 5 = 33.
  for (const auto& r : rows) {
    Msg ifc = message(NL80211_CMD_NEW_INTERFACE);
    nlattr* links = nla_nest_start(ifc.get(), NL80211_ATTR_MLO_LINKS);
    for (size_t i = 0; i < r.links.size(); ++i) {
      // The nests are numbered from 1 while the link ids inside them count from 0.
      nlattr* link = nla_nest_start(ifc.get(), static_cast<int>(i + 1));
      nla_put_u8(ifc.get(), NL80211_ATTR_MLO_LINK_ID, static_cast<uint8_t>(i));
      // A link with 0 still gets its nest and id, so the reader must pass over it and go on to the
      // next link.
      if (r.links[i]) nla_put_u32(ifc.get(), NL80211_ATTR_WIPHY_FREQ, r.links[i]);
      nla_nest_end(ifc.get(), link);
    }
    nla_nest_end(ifc.get(), links);
    platform::LinkReading got;
    platform::readInterfaceMessage(ifc.get(), got);
    LinkResult l = linkResult("wifi", got);
    EXPECT_EQ(l.BandGhz, r.band) << r.what;
    EXPECT_EQ(l.Channel, r.channel) << r.what;
  }
  // The interface's own frequency, where there is one, is the one.
  Msg single = message(NL80211_CMD_NEW_INTERFACE);
  // The link below has the higher frequency, 6115, so a reader that took the highest of all would
  // fail here.
  nla_put_u32(single.get(), NL80211_ATTR_WIPHY_FREQ, 2412);
  nlattr* links = nla_nest_start(single.get(), NL80211_ATTR_MLO_LINKS);
  nlattr* link = nla_nest_start(single.get(), 1);
  nla_put_u32(single.get(), NL80211_ATTR_WIPHY_FREQ, 6115);
  nla_nest_end(single.get(), link);
  nla_nest_end(single.get(), links);
  platform::LinkReading got;
  platform::readInterfaceMessage(single.get(), got);
  EXPECT_EQ(got.freqMhz, 2412);
}

// A signal attribute too short to hold its byte is not read past its end.
TEST(Nl80211Test, ShortAttributesAreLeftOut) {
  Msg st = message(NL80211_CMD_NEW_STATION);
  nlattr* info = nla_nest_start(st.get(), NL80211_ATTR_STA_INFO);
  nla_put(st.get(), NL80211_STA_INFO_SIGNAL, 0, nullptr);
  nlattr* rate = nla_nest_start(st.get(), NL80211_STA_INFO_RX_BITRATE);
  // The 32-bit rate needs four bytes and gets two, so no rate may come out of it.
  nla_put(st.get(), NL80211_RATE_INFO_BITRATE32, 2, "\x01\x02");
  nla_nest_end(st.get(), rate);
  nla_nest_end(st.get(), info);
  platform::LinkReading got;
  platform::readStationMessage(st.get(), got);
  EXPECT_FALSE(got.signalDbm);
  EXPECT_FALSE(got.rxMbps);
}

// Stands in for the sysfs network folder with a scratch folder of its own, which goes away with
// the object. The process id in the name keeps test programs running side by side apart.
class SysTree {
 public:
  SysTree() : root_(fs::temp_directory_path() / ("qv-link-" + std::to_string(::getpid()))) {
    // An earlier process with the same id may have left files behind, and those would show up as
    // interfaces.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~SysTree() { fs::remove_all(root_); }
  void file(const std::string& rel, const std::string& text) {
    // A stream does not create folders, so the interface's folder has to exist before the file is
    // opened.
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // code under test reads it.
    std::ofstream(root_ / rel) << text;
  }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST(WiredLinkTest, SpeedAndDuplexFromSysfs) {
  SysTree t;
  t.file("eth0/speed", "1000\n");
  t.file("eth0/duplex", "full\n");
  t.file("eth1/speed", "100\n");
  t.file("eth1/duplex", "half\n");
  t.file("eth2/speed", "-1\n");  // down
  t.file("eth2/duplex", "unknown\n");
  t.file("eth3/duplex", "full\n");  // the speed read fails (EINVAL while down)
  t.file("veth0/speed", "10000\n");
  struct Row {
    std::string name;
    std::optional<double> speed;
    std::string duplex;
  } rows[] = {{"eth0", 1000, "full"}, {"eth1", 100, "half"}, {"eth2", std::nullopt, ""},
              {"eth3", std::nullopt, "full"}, {"veth0", 10000, ""}, {"none", std::nullopt, ""},
              {"../eth0", std::nullopt, ""}, {"", std::nullopt, ""}};
  for (const auto& r : rows) {
    auto got = platform::wiredLinkFromSys(t.root(), r.name);
    EXPECT_EQ(got.speedMbps, r.speed) << r.name;
    // Sysfs gives a single speed, which must be reported for both directions.
    EXPECT_EQ(got.txSpeedMbps, r.speed) << r.name;
    EXPECT_EQ(got.duplex, r.duplex) << r.name;
    // Only an unknown speed counts as missing: veth0 has a speed but no duplex, and its list stays
    // empty.
    EXPECT_EQ(got.missing.empty(), r.speed.has_value()) << r.name;
  }
}

}  // namespace
}  // namespace quorvel
