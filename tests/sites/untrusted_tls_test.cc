/*
 * Checks how sites that failed on their certificate are summed up into one record, and what the
 * report page then tells the user. The first test feeds noteUntrustedTLS hand-made results; the
 * others fetch from test servers with runSites, pass the results through detectFilter and
 * noteUntrustedTLS, and look at the record, its JSON or the page's insights. The line they guard
 * is between one issuer signing for the right hosts, which earns the install advice, and portals
 * or stray failures, which do not.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "result/json_writer.h"
#include "platform/platform.h"
#include "sites/filter.h"
#include "sites/run_sites.h"
#include "support/net_fixture.h"
#include "quorvel_paths.h"

namespace quorvel {
namespace {

using test::NetTest;

// An unread certificate is made with seen false and an empty issuer; it counts as failed but in
// neither the naming nor the other-name group.
SiteResult failed(const std::string& issuer, bool namesHost, bool seen = true) {
  SiteResult s;
  s.URL = "https://a.example/";
  s.Err = "tls-cert";
  s.PresentedSeen = seen;
  s.PresentedIssuer = issuer;
  s.PresentedNamesHost = namesHost;
  return s;
}

TEST(NoteUntrustedTLS, CountsOnlyCertificatesThatNameTheHost) {
  Result r;
  for (int i = 0; i < 6; ++i) r.Sites.push_back(failed("Filter Co / Filter Root", true));
  for (int i = 0; i < 2; ++i) r.Sites.push_back(failed("Other / CA", true));
  for (int i = 0; i < 3; ++i) r.Sites.push_back(failed("Portal / Portal CA", false));
  r.Sites.push_back(failed("", false, false));  // the certificate could not be read
  SiteResult ok;
  ok.URL = "https://b.example/";
  ok.OK = true;
  ok.Issuer = "Public / CA";
  r.Sites.push_back(ok);
  SiteResult plain;
  plain.URL = "http://c.example/";
  plain.Err = "refused";
  r.Sites.push_back(plain);
  noteUntrustedTLS(r);
  ASSERT_TRUE(r.TLSUntrusted);
  EXPECT_EQ(r.TLSUntrusted->Issuer, "Filter Co / Filter Root");
  EXPECT_EQ(r.TLSUntrusted->Sites, 6);
  // Fourteen sites went in; the plain http one has no certificate to judge, which leaves 13.
  EXPECT_EQ(r.TLSUntrusted->Of, 13);
  EXPECT_EQ(r.TLSUntrusted->OtherName, 3);
  // 6 + 2 + 3 + 1: the less common issuer and the unread certificate count here, though not in
  // Sites.
  EXPECT_EQ(r.TLSUntrusted->Failed, 12);
  EXPECT_TRUE(r.Sites[0].Issuer.empty()) << "a failed site's own issuer stays empty";
  EXPECT_FALSE(r.Env.Filter.Detected);

  Result none;
  none.Sites.push_back(ok);
  noteUntrustedTLS(none);
  // The summary is set even when no certificate failed, and the JSON then writes it as null.
  ASSERT_TRUE(none.TLSUntrusted);
  EXPECT_NE(toJSON(none).find(",\"tls_untrusted\":null}"), std::string::npos);
}

const char* const kInstallAdvice = "תעודת האבטחה שלו לא מותקנת במחשב הזה";

class UntrustedTLSRun : public NetTest {
 protected:
  // The insights the report page draws from the record, as "kind text"
  // lines; the page's script runs in Node. Empty where Node is not at hand
  // (the Windows build runs under Wine).
  static std::string pageInsights(const Result& r) {
#ifdef _WIN32
    (void)r;
    // Checks that a text is absent still hold on an empty string; a check that one is present has
    // to be compiled out on Windows.
    return "";
#else
    const char* nodeEnv = std::getenv("QUORVEL_NODE");
    std::string node = nodeEnv && *nodeEnv ? nodeEnv : "node";
    // With -e there is no script file, so process.argv[1] is already the first extra argument, the
    // page's path, and argv[2] is the record's JSON.
    const char* script =
        "const QV = require(process.argv[1]);"
        "process.stdout.write(QV.compute(JSON.parse(process.argv[2])).insights.map((i) => i.t + ' ' + i.s).join('\\n'));";
    auto res = platform::runCommand(
        {node, "-e", script, std::string(QUORVEL_SOURCE_DIR) + "/src/report/page.js", toJSON(r)}, std::chrono::seconds(30));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    return res.output;
#endif
  }

  // Makes one site per server name, repeats allowed; the n in the query keeps their URLs distinct.
  // Both later passes work on r.Sites, so runSites has to fill it first.
  Result run(const std::vector<std::string>& servers) {
    Config cfg;
    for (size_t i = 0; i < servers.size(); ++i)
      cfg.Sites.push_back(Target{"s" + std::to_string(i), "Site " + std::to_string(i),
                                 net().url(servers[i], "/ok?n=" + std::to_string(i)), i % 2 ? "il" : "world"});
    Result r;
    r.Sites = runSites(Context::background(), cfg, nullptr);
    detectFilter(cfg, r);
    noteUntrustedTLS(r);
    return r;
  }
};

// Stage 1 against ten sites whose certificates a filter re-signed under its
// own root, which this computer does not trust.
TEST_F(UntrustedTLSRun, TenSitesUnderOneUntrustedIssuer) {
  Result r = run(std::vector<std::string>(10, "other_ca_port"));
  for (const auto& s : r.Sites) EXPECT_EQ(s.Err, "tls-cert") << s.URL;
  EXPECT_FALSE(r.Env.Filter.Detected) << "the filter rule itself reads verified issuers only";
  EXPECT_NE(toJSON(r).find(",\"tls_untrusted\":{\"issuer\":\"Unrelated Test Authority / Unrelated Test Root\","
                           "\"sites\":10,\"of\":10,\"other_name\":0}}"),
            std::string::npos)
      << toJSON(r);
#ifndef _WIN32
  std::string insights = pageInsights(r);
  EXPECT_NE(insights.find(kInstallAdvice), std::string::npos) << insights;
  EXPECT_NE(insights.find("מנפיק התעודה: Unrelated Test Authority / Unrelated Test Root"), std::string::npos) << insights;
#endif
}

// A login portal answering every site with its own certificate.
TEST_F(UntrustedTLSRun, PortalCertificateForAnotherNameIsNotAFilter) {
  Result r = run(std::vector<std::string>(10, "portal"));
  ASSERT_TRUE(r.TLSUntrusted);
  EXPECT_EQ(r.TLSUntrusted->Sites, 0);
  // No certificate named its host, so there is no issuer to report.
  EXPECT_EQ(r.TLSUntrusted->Issuer, "");
  EXPECT_EQ(r.TLSUntrusted->OtherName, 10);
  std::string insights = pageInsights(r);
  EXPECT_EQ(insights.find(kInstallAdvice), std::string::npos) << insights;
}

// Ten servers, of which only "expired" and "wrong_name" count as certificate failures. Of is 9
// because the http site is left out, while connections that failed for other reasons stay in it.
TEST_F(UntrustedTLSRun, MixedOrdinaryFailures) {
  Result r = run({"closed", "tls11", "tls_alert", "tls_nocipher", "h2", "h1", "expired", "wrong_name", "tls_bigcert",
                  "http"});
  ASSERT_TRUE(r.TLSUntrusted);
  EXPECT_EQ(r.TLSUntrusted->Failed, 2);
  EXPECT_EQ(r.TLSUntrusted->Sites, 1) << "the expired certificate names the host";
  EXPECT_EQ(r.TLSUntrusted->OtherName, 1) << "the wrong-name one does not";
  EXPECT_EQ(r.TLSUntrusted->Of, 9);
  std::string insights = pageInsights(r);
  EXPECT_EQ(insights.find(kInstallAdvice), std::string::npos) << insights;

  // Failures that are not about the certificate leave the summary null in the JSON.
  Result clean = run({"closed", "tls11", "h2"});
  EXPECT_NE(toJSON(clean).find(",\"tls_untrusted\":null}"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
