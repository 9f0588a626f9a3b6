#include <gtest/gtest.h>

#include "netaccess/address.h"
#include "netaccess/resolver.h"
#include "netaccess/tls.h"
#include "platform/platform.h"
#include "support/testnet.h"

namespace quorvel {
namespace {

// The installed servers as "addr:port", and their families.
std::vector<std::string> installedServers(std::vector<int>* families = nullptr) {
  std::vector<std::string> out;
  for (const auto& s : resolverServers()) {
    out.push_back(joinHostPort(s.address, s.port));
    if (families) families->push_back(s.family);
  }
  return out;
}

TEST(UseDNS, EntriesBecomeServersOnPort53) {
  EXPECT_FALSE(resolverInstalled());
  useDNS({" ", "", "\t"});
  EXPECT_FALSE(resolverInstalled()) << "nothing but blanks changes nothing";
  useDNS({" 192.0.2.1 ", "", "2001:db8::53", "192.0.2.2:5353", "[::1]:53", "[::1]:5353", "[::1]"});
  ASSERT_TRUE(resolverInstalled());
  // An entry with a colon is taken as an IPv6 address, a port included,
  // unless it is an IPv6 address in brackets, with or without its port.
  std::vector<int> families;
  EXPECT_EQ(installedServers(&families), (std::vector<std::string>{"192.0.2.1:53", "[2001:db8::53]:53",
                                                                   "[192.0.2.2:5353]:53", "[::1]:53", "[::1]:5353",
                                                                   "[::1]:53"}));
  // The one that is not an address is listed, as no family.
  EXPECT_EQ(families, (std::vector<int>{4, 6, 0, 6, 6, 6}));
}

// A lookup whose turn falls on such an entry names it as the user wrote it,
// not as a form the program made up around it.
TEST(UseDNS, ABracketedEntryThatIsNoServerIsNamedAsWritten) {
  for (const char* entry : {"[::1", "[::1]x", "[::1]:", "[::1]:0", "[::1]:65536", "[192.0.2.1]:53", "[zz::1]:53"}) {
    useDNS({std::string(" ") + entry + "\t"});
    auto servers = resolverServers();
    ASSERT_EQ(servers.size(), 1u) << entry;
    EXPECT_EQ(servers[0].family, 0) << entry;
    Lookup l = lookupHost(Context::background().withTimeout(std::chrono::seconds(2)), "a.qv.test", false);
    EXPECT_EQ(l.err, std::string("lookup a.qv.test on ") + entry + ": not a server address");
  }
}

TEST(UseDNS, AServerThatIsNotAnAddressFailsLookupsQuickly) {
  useDNS({"192.0.2.2:5353"});
  auto t0 = Clock::now();
  Lookup l = lookupHost(Context::background().withTimeout(std::chrono::seconds(5)), "a.qv.test", false);
  EXPECT_FALSE(l.err.empty());
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.5);
}

TEST(CertificatePool, KeepsOnlyCertificates) {
  std::string pem;
  ASSERT_TRUE(platform::readFile(test::TestNet::get().file("all_ca"), pem));
  int count = 0;
  std::string pool = tls::certificatePool(pem, count);
  EXPECT_EQ(count, 2);
  std::string noise = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
                      "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
  pool = tls::certificatePool(noise + pem + "trailing garbage", count);
  EXPECT_EQ(count, 2);
  tls::certificatePool("", count);
  EXPECT_EQ(count, 0);
  tls::certificatePool(noise, count);
  EXPECT_EQ(count, 0);
}

// A block cut short (no END line) must not reach over to the next block's
// END and take that certificate with it.
TEST(CertificatePool, ABlockWithoutItsEndLineSparesTheNextOne) {
  std::string pem;
  ASSERT_TRUE(platform::readFile(test::TestNet::get().file("ca"), pem));
  int count = 0;
  const std::string cut = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUDQ\n";
  for (const std::string& text : {cut + pem, cut + "\n" + cut + pem, pem + cut}) {
    tls::certificatePool(text, count);
    EXPECT_EQ(count, 1) << text.substr(0, 120);
  }
}

TEST(IssuerText, Forms) {
  EXPECT_EQ(tls::issuerText({"First Org", "Second Org"}, "Two Org Issuing CA"), "First Org Second Org / Two Org Issuing CA");
  EXPECT_EQ(tls::issuerText({}, "Lone"), "/ Lone");
  EXPECT_EQ(tls::issuerText({}, ""), "/");
  EXPECT_EQ(tls::issuerText({" Padded "}, ""), "Padded  /");
}

}  // namespace
}  // namespace quorvel
