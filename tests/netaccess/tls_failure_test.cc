#include <gtest/gtest.h>

#include "netaccess/http.h"
#include "netaccess/tls.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

using test::fetch;
using test::NetTest;

TEST(TLSFailureText, BothBackendsWordsMeanTheSame) {
  struct Case {
    const char* library;
    int alert;
    const char* want;
  } cases[] = {
      // OpenSSL through libcurl.
      {"OpenSSL/3.0.19: error:0A00042E:SSL routines::tlsv1 alert protocol version", -1,
       "tls: server supports only TLS 1.0/1.1"},
      {"OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure", -1,
       "tls: no cipher suite in common"},
      {"OpenSSL/3.0.19: error:0A000098:SSL routines::excessive message size", -1, "tls: certificate too large"},
      {"OpenSSL/3.0.19: error:0A00018A:SSL routines::dh key too small", -1, "tls: server's DH key too small"},
      {"OpenSSL/3.0.19: error:0A000438:SSL routines::tlsv1 alert internal error", -1,
       "tls: server refused the handshake"},
      // The alert the server sent outranks the words.
      {"OpenSSL/3.0.19: error:0A000438:SSL routines::tlsv1 alert internal error", 80,
       "tls: server refused the handshake (alert 80)"},
      {"anything", 70, "tls: server supports only TLS 1.0/1.1"},
      {"anything", 40, "tls: no cipher suite in common"},
      {"", 112, "tls: server refused the handshake (alert 112)"},
      // Schannel through libcurl.
      {"schannel: next InitializeSecurityContext failed: SEC_E_ALGORITHM_MISMATCH (0x80090331) - The client "
       "and server cannot communicate, because they do not possess a common algorithm.",
       -1, "tls: no cipher suite in common"},
      {"schannel: next InitializeSecurityContext failed: SEC_E_UNSUPPORTED_FUNCTION (0x80090302) - The "
       "function requested is not supported",
       -1, "tls: server supports only TLS 1.0/1.1"},
      {"schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326) - This error "
       "usually occurs when a fatal SSL/TLS alert is received (e.g. handshake failed).",
       -1, "tls: server refused the handshake"},
      // Unmapped: the library's reason, whole when it fits.
      {"OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number", -1, "tls: wrong version number"},
  };
  for (const auto& c : cases) {
    std::string got = tls::failureText(c.library, c.alert);
    EXPECT_EQ(got, c.want) << c.library << " / " << c.alert;
    // Every one of them is its own label, kept whole.
    EXPECT_EQ(shortErr(got), got);
  }
}

TEST(TLSFailureText, UnmappedLongTextIsCutOnAWordBoundary) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  words += "the end";
  std::string got = tls::failureText("schannel: " + words, -1);
  EXPECT_LE(got.size(), 80u);
  EXPECT_EQ(got.rfind("tls: ", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - 7), "the end");
  std::string rest = got.substr(5);
  EXPECT_EQ(rest.rfind("word", 0), 0u) << "starts on a whole word: " << got;
  EXPECT_EQ(shortErr(got), got);
  // A single word longer than a label keeps its end.
  std::string longWord = tls::failureText(std::string(200, 'x') + "yz", -1);
  EXPECT_EQ(longWord.size(), 80u);
  EXPECT_EQ(longWord.substr(longWord.size() - 2), "yz");
  // Not the program's own: only the exact texts and the numbered alert form.
  for (const char* other : {"tls: certificate too large!", "tls: server refused the handshake (alerts)",
                            "x tls: no cipher suite in common"})
    EXPECT_FALSE(tls::isOwnFailureText(other)) << other;
}

TEST(DNSNameMatches, AsABrowserMatches) {
  struct Case {
    const char* pattern;
    const char* host;
    bool match;
  } cases[] = {
      {"www.example.com", "www.example.com", true},
      {"WWW.Example.COM", "www.example.com", true},
      {"www.example.com.", "www.example.com", true},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "a.b.example.com", false},  // one label only
      {"*.example.com", "example.com", false},
      {"*.com", "example.com", false},
      {"*.0.0.1", "127.0.0.1", false},  // never an address
      {"w*.example.com", "www.example.com", false},
      {"example.com", "www.example.com", false},
      {"", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tls::dnsNameMatches(c.pattern, c.host), c.match) << c.pattern << " " << c.host;
}

class TLSFailureTest : public NetTest {};

// Servers that fail a secure connection each in their own way, and the label
// the record keeps for each.
TEST_F(TLSFailureTest, EachFailureHasTheLabelThatSaysWhy) {
  const char* kWineRefusal = "Wine's Schannel (GnuTLS underneath) reports every refused handshake as SEC_E_INTERNAL_ERROR";
  struct Case {
    const char* server;
    const char* label;
    const char* notUnderWine;  // why the Windows build under Wine cannot show it; null when it can
  } cases[] = {
      {"tls11", "tls: server supports only TLS 1.0/1.1", kWineRefusal},
      {"tls_nocipher", "tls: no cipher suite in common", kWineRefusal},
      {"tls_alert", "tls: server refused the handshake (alert 80)", kWineRefusal},
      {"tls_bigcert", "tls: certificate too large", kWineRefusal},
      {"tls_dh1024", "tls: server's DH key too small", "Wine's GnuTLS accepts a 1024-bit group"},
      {"expired", "tls-cert", nullptr},
      {"other_ca_port", "tls-cert", nullptr},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    if (c.notUnderWine) {
      std::printf("skipped on Windows: %s: %s\n", c.server, c.notUnderWine);
      continue;
    }
#endif
    auto f = fetch(net().url(c.server, "/ok"));
    EXPECT_FALSE(f.outcome.gotResponse) << c.server;
    EXPECT_EQ(shortErr(f.outcome.sendErr), c.label) << c.server << ": " << f.outcome.sendErr;
  }
}

// The certificate a failed verification rejected is still read: its issuer,
// and whether it names the host asked for.
TEST_F(TLSFailureTest, RejectedCertificateIsReadWithItsIssuer) {
  struct Case {
    const char* server;
    const char* issuer;
    bool namesHost;
  } cases[] = {
      {"other_ca_port", "Unrelated Test Authority / Unrelated Test Root", true},
      {"expired", "Quorvel Test / Quorvel Test Root", true},
      {"portal", "Unrelated Test Authority / Unrelated Test Root", false},
      {"wrong_name", "Quorvel Test / Quorvel Test Root", false},
  };
  for (const auto& c : cases) {
    auto f = fetch(net().url(c.server, "/ok"));
    ASSERT_EQ(shortErr(f.outcome.sendErr), "tls-cert") << c.server << ": " << f.outcome.sendErr;
    EXPECT_TRUE(f.outcome.presented.seen) << c.server << ": " << f.outcome.sendErr;
    EXPECT_EQ(f.outcome.presented.issuer, c.issuer) << c.server;
    EXPECT_EQ(f.outcome.presented.namesHost, c.namesHost) << c.server;
  }
  // A request that succeeds, or fails otherwise, carries none.
  EXPECT_FALSE(fetch(net().url("h2", "/ok")).outcome.presented.seen);
  EXPECT_FALSE(fetch(net().url("tls11", "/ok")).outcome.presented.seen);
}

}  // namespace
}  // namespace quorvel
