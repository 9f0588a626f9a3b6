/*
 * Checks that a failed transfer gets the same short label whether it is read from its Failure kind
 * or from its error text alone. The table feeds describeTransferFailure a libcurl code, a system
 * error, libcurl's words and a TLS alert, then puts the resulting Fault through both forms of
 * shortErr. A second test takes host names that contain a label's word and checks the form that is
 * given the kind. The last one makes real requests to the fixture's servers and compares the kinds
 * and texts in their outcomes the same way, so the table's made-up inputs are backed by failures
 * the transport meets.
 */
#include "netaccess/transfer_failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "result/labels.h"
#include "support/net_fixture.h"

namespace quorvel {
namespace {

#ifdef _WIN32
// Winsock has its own numbers for these three, so the errno names used on other platforms would
// not match what a Windows socket reports.
constexpr long kRefusedErr = 10061, kTimedOutErr = 10060, kResetErr = 10054;
#else
constexpr long kRefusedErr = ECONNREFUSED, kTimedOutErr = ETIMEDOUT, kResetErr = ECONNRESET;
#endif

// Every way the transport words a failed transfer: the label its kind gives
// is the label its text alone gives, so records, callers and tests that keep
// only the text read the same label.
TEST(TransferFailure, KindAndTextGiveTheSameLabel) {
  struct Case {
    CURLcode rc;
    // 0 where the system gave no code, and then the words decide: a refusal is recognised from
    // kRefusedErr beside a bare "Failed to connect", or from "Connection refused" in the detail.
    long osErr;
    const char* detail;
    // -1 stands for no alert. Alert 70 gives kTlsOldVersion although osErr is kResetErr, and alert
    // 80 needs no detail at all.
    int alert;
    // A std::string because the alert 80 row joins its number onto a label constant.
    std::string label;
  } cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 5000 milliseconds", -1, labels::kTimeout},
      {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: a.example", -1, labels::kDns},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, "Could not resolve proxy: p.example", -1, labels::kDns},
      {CURLE_COULDNT_CONNECT, kRefusedErr, "Failed to connect", -1, labels::kRefused},
      {CURLE_COULDNT_CONNECT, 0, "Failed to connect: Connection refused", -1, labels::kRefused},
      {CURLE_COULDNT_CONNECT, kTimedOutErr, "Failed to connect", -1, labels::kTimeout},
      {CURLE_COULDNT_CONNECT, 0, "Network is unreachable", -1, "dial tcp a.example:443: Network is unreachable"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: certificate has expired", -1, labels::kTlsCert},
      {CURLE_SSL_CACERT_BADFILE, 0, "error setting certificate file", -1, labels::kTlsCert},
      {CURLE_SSL_ISSUER_ERROR, 0, "issuer check failed", -1, labels::kTlsCert},
      {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, "pinned key mismatch", -1, labels::kTlsCert},
      {CURLE_SSL_CONNECT_ERROR, kResetErr, "Connection reset by peer", -1, labels::kReset},
      // The alert decides even when the socket was reset after it.
      {CURLE_SSL_CONNECT_ERROR, kResetErr, "alert", 70, labels::kTlsOldVersion},
      {CURLE_SSL_CONNECT_ERROR, 0, "sslv3 alert handshake failure", -1, labels::kTlsNoCipher},
      {CURLE_SSL_CONNECT_ERROR, 0, "excessive message size", -1, labels::kTlsTooLarge},
      {CURLE_SSL_CONNECT_ERROR, 0, "dh key too small", -1, labels::kTlsSmallDH},
      {CURLE_SSL_CONNECT_ERROR, 0, "", 80, std::string(labels::kTlsRefused) + " (alert 80)"},
      // A library reason the program has no words of its own for.
      {CURLE_SSL_CONNECT_ERROR, 0, "error:0A000126:SSL routines::unexpected eof while reading", -1,
       "tls: unexpected eof while reading"},
      {CURLE_SSL_CONNECT_ERROR, 0, "error:0A00010B:SSL routines::wrong version number", -1,
       "tls: wrong version number"},
      {CURLE_GOT_NOTHING, 0, "Empty reply from server", -1, labels::kReset},
      {CURLE_RECV_ERROR, kResetErr, "Recv failure", -1, labels::kReset},
      {CURLE_SEND_ERROR, 0, "Send failure: Connection reset by peer", -1, labels::kReset},
      {CURLE_RECV_ERROR, 0, "Recv failure: Broken pipe", -1, labels::kReset},
      {CURLE_RECV_ERROR, 0, "Too large response headers: 307200 > 307200", -1,
       "http: Too large response headers: 307200 > 307200"},
      {CURLE_PARTIAL_FILE, 0, "transfer closed with 10 bytes remaining to read", -1, labels::kReset},
      {CURLE_HTTP2, 0, "Error in the HTTP2 framing layer", -1, labels::kReset},
      {CURLE_HTTP2_STREAM, 0, "Stream error in the HTTP/2 framing layer", -1, labels::kReset},
      {CURLE_WEIRD_SERVER_REPLY, 0, "Unsupported HTTP version in response", -1,
       "Unsupported HTTP version in response"},
  };
  for (const auto& c : cases) {
    // Each row gets the same target, which shows in a label where the text is kept whole: "Network
    // is unreachable" becomes "dial tcp a.example:443: Network is unreachable".
    Fault f = describeTransferFailure(c.rc, c.osErr, c.detail, "a.example:443", c.alert);
    EXPECT_EQ(shortErr(f.kind, f.text), c.label) << c.rc << " " << c.detail << ": " << f.text;
    // Fails on its own when a change of wording leaves a text that no longer leads to the label of
    // its kind.
    EXPECT_EQ(shortErr(f.text), c.label) << c.rc << " " << c.detail << ": " << f.text;
  }
}

// Where a host's own name holds a rule's word, only the kind still tells
// what failed.
TEST(TransferFailure, TheKindDecidesWhereTheHostsNameMisleads) {
  // With an empty detail, the misleading word can come from nothing but the target.
  Fault nx = describeTransferFailure(CURLE_COULDNT_RESOLVE_HOST, 0, "", "timeout.example", -1);
  EXPECT_EQ(shortErr(nx.kind, nx.text), labels::kDns) << nx.text;
  Fault refused = describeTransferFailure(CURLE_COULDNT_CONNECT, kRefusedErr, "", "reset.example:443", -1);
  EXPECT_EQ(shortErr(refused.kind, refused.text), labels::kRefused) << refused.text;
}

using test::fetch;
using test::NetTest;
using FailureKindTest = NetTest;

// The transport sets the kind on the failures it meets, and the kind's label
// is the one the text gives.
TEST_F(FailureKindTest, RealFailuresCarryTheirKind) {
  // Takes a kind and its text together because an Outcome holds two such pairs, one for sending
  // and one for the body.
  auto check = [](Failure kind, const std::string& text, const std::string& label) {
    EXPECT_NE(kind, Failure::unknown) << text;
    EXPECT_EQ(shortErr(kind, text), label) << text;
    EXPECT_EQ(shortErr(text), label) << text;
  };
  auto refused = fetch(net().url("closed", "/")).outcome;
  check(refused.sendKind, refused.sendErr, labels::kRefused);
  // This failure is read from the body pair, the other three from the send pair.
  auto reset = fetch(net().url("h1", "/reset")).outcome;
  check(reset.bodyKind, reset.bodyErr, labels::kReset);
  auto expired = fetch(net().url("expired", "/ok")).outcome;
  check(expired.sendKind, expired.sendErr, labels::kTlsCert);
  // The 300 ms deadline is what ends this request, so it also bounds how long the test waits.
  auto slow = fetch(net().url("h2", "/hang"), false, Context::background().withTimeout(std::chrono::milliseconds(300)))
                  .outcome;
  check(slow.sendKind, slow.sendErr, labels::kTimeout);
}

}  // namespace
}  // namespace quorvel
