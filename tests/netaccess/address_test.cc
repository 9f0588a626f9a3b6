#include "netaccess/address.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(AddressText, FamilyFromTheForm) {
  EXPECT_EQ(familyOf("2a0d::1"), 6);
  EXPECT_EQ(familyOf("192.0.2.1"), 4);
  EXPECT_EQ(familyOf(""), 0);
  EXPECT_EQ(familyOf("::ffff:192.0.2.1"), 6);  // an IPv4-mapped address is written as IPv6
  EXPECT_EQ(familyOf("localhost"), 0);
}

TEST(AddressText, JoinBracketsWhatHasAColon) {
  EXPECT_EQ(joinHostPort("192.0.2.1", 53), "192.0.2.1:53");
  EXPECT_EQ(joinHostPort("2001:db8::53", 5353), "[2001:db8::53]:5353");
  EXPECT_EQ(joinHostPort("example.net", 443), "example.net:443");
  // What is not an address keeps the rule: a colon means brackets, so the
  // port cannot be read as part of it.
  EXPECT_EQ(joinHostPort("192.0.2.2:5353", 53), "[192.0.2.2:5353]:53");
}

TEST(AddressText, SplitTheWrittenForms) {
  struct Case {
    const char* in;
    std::optional<HostPort> want;
  } cases[] = {
      {"192.0.2.1", HostPort{"192.0.2.1", 53}},
      {"192.0.2.1:5300", HostPort{"192.0.2.1", 5300}},
      {"2001:db8::1", HostPort{"2001:db8::1", 53}},  // no brackets: all of it is the address
      {"::1", HostPort{"::1", 53}},
      {"[::1]", HostPort{"::1", 53}},
      {"[::1]:5301", HostPort{"::1", 5301}},
      {"[fe80::1%eth0]:53", HostPort{"fe80::1%eth0", 53}},
      {"[::1]:65535", HostPort{"::1", 65535}},
      {"192.0.2.1:00053", HostPort{"192.0.2.1", 53}},  // leading zeros: the value counts
      {"one.one", HostPort{"one.one", 53}},           // a name: whether it is an address is the caller's
      {"", HostPort{"", 53}},
      // Inputs that must fail.
      {"[::1", std::nullopt},          // not closed
      {"[::1]x", std::nullopt},        // something other than the port after the brackets
      {"[::1]:", std::nullopt},        // an empty port
      {"[::1]:0", std::nullopt},
      {"[::1]:65536", std::nullopt},
      {"[::1]:99999999999", std::nullopt},  // no overflow into a small port
      {"[::1]:5a", std::nullopt},
      {"[::1]: 53", std::nullopt},
      {"[::1]:-53", std::nullopt},
      {"[192.0.2.1]:53", std::nullopt},  // brackets hold IPv6
      {"[]:53", std::nullopt},
      {"192.0.2.1:", std::nullopt},
      {"192.0.2.1:0", std::nullopt},
      {"192.0.2.1:+53", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = splitHostPort(c.in, 53);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in;
    if (!got) continue;
    EXPECT_EQ(got->host, c.want->host) << c.in;
    EXPECT_EQ(got->port, c.want->port) << c.in;
  }
}

TEST(AddressText, SplitUndoesJoin) {
  for (const char* host : {"192.0.2.1", "2001:db8::53", "::", "example.net"}) {
    for (int port : {1, 53, 65535}) {
      auto back = splitHostPort(joinHostPort(host, port), 0);
      ASSERT_TRUE(back) << host;
      EXPECT_EQ(back->host, host);
      EXPECT_EQ(back->port, port);
    }
  }
}

}  // namespace
}  // namespace quorvel
