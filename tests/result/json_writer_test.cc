/*
 * Pins the exact text the JSON writer produces, from single numbers and strings up to whole result
 * records. Optional blocks are tested by difference: a record is written without the block, the
 * block is set on the same record, and the second text must equal the first up to its closing
 * brace and then go on with the new block. Key order and the null, absent and empty forms are
 * therefore part of what these tests hold fixed.
 */
#include "result/json_writer.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::string num(double v) {
  std::string s;
  appendJSONNumber(s, v);
  return s;
}

std::string str(std::string_view v) {
  std::string s;
  appendJSONString(s, v);
  return s;
}

// From 1e-6 up to below 1e21 a number is written in plain decimals, outside that with an exponent:
// 1e20 gives 21 digits, 1e21 gives 1e+21. Negative zero loses its sign. The digits are the
// shortest that read back as the same double, so 0.1 stays short while 0.30000000000000004 needs
// them all.
TEST(JSONNumber, WritesECMAScriptForms) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},          {-0.0, "0"},         {12.0, "12"},        {12.3, "12.3"},
      {100.21, "100.21"}, {0.1, "0.1"},       {1e-6, "0.000001"},  {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"}, {1e21, "1e+21"},    {1e20, "100000000000000000000"},
      {123456789012.5, "123456789012.5"},      {-3.25, "-3.25"},    {0.30000000000000004, "0.30000000000000004"},
      {2.5e25, "2.5e+25"}, {5e-324, "5e-324"}, {72.49, "72.49"},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.in), c.out) << c.in;
}

TEST(JSONString, EscapesWhatCouldBreakTheScriptElement) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"a&b", "\"a\\u0026b\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u2028|\\u2029\""},
      {"שלום", "\"שלום\""},
      {"\x7f", "\"\x7f\""},
      // Bad bytes each become U+FFFD: a stray continuation, a cut sequence,
      // an overlong form, a surrogate.
      {"a\x80" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xD7", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out);
}

TEST(ResultJSON, EmptyRecordHasEveryKeyButTheOptionalOnes) {
  Result r;
  // One default site is added so that its keys show in the text. Samples and Downloads are left
  // unset and come out as null, not as an empty list.
  r.Sites.push_back(SiteResult{});
  std::string j = toJSON(r);
  EXPECT_EQ(j,
            "{\"version\":\"\",\"mode\":\"\",\"started\":\"\",\"duration_s\":0,"
            "\"env\":{\"os\":\"\",\"host\":\"\",\"proxy\":\"\",\"filter\":{\"detected\":false,\"name\":\"\",\"issuer\":\"\"}},"
            "\"net\":{\"ip\":\"\",\"ip4\":\"\",\"asn\":0,\"org\":\"\",\"country\":\"\",\"ptr\":\"\",\"whois\":\"\","
            "\"local\":\"\",\"netfree\":false,\"netfree_isp\":\"\",\"carrier\":\"\",\"source\":\"\"},"
            "\"sites\":[{\"id\":\"\",\"name\":\"\",\"url\":\"\",\"group\":\"\",\"ok\":false,\"blocked\":false,"
            "\"status\":0,\"dns_ms\":0,\"tcp_ms\":0,\"tls_ms\":0,\"ttfb_ms\":0,\"total_ms\":0,\"bytes\":0}],"
            "\"latency\":{\"ok\":false,\"url\":\"\",\"samples\":null,\"median_ms\":0,\"jitter_ms\":0,\"lost\":0},"
            "\"bandwidth\":{\"down\":{\"ok\":false,\"mbps\":0,\"bytes\":0,\"streams\":0,\"url\":\"\"},"
            "\"up\":{\"ok\":false,\"mbps\":0,\"bytes\":0,\"streams\":0,\"url\":\"\"}},"
            "\"downloads\":null}");
}

TEST(ResultJSON, OptionalFieldsAndListsWhenPresent) {
  Result r;
  SiteResult s;
  s.Issuer = "Org / CA";
  s.Err = "timeout";
  s.TotalMs = 12.3;
  r.Sites.push_back(s);
  // A list that is set but empty is written as [], where the untouched one in the test above is
  // null.
  r.Latency.Samples = std::vector<double>{};
  r.Bandwidth.Down.Err = "no data";
  r.Bandwidth.Up.Mbps = 100;
  DLResult d;
  d.Err = "http 404";
  d.Secs = 3.5;
  r.Downloads = std::vector<DLResult>{d};
  std::string j = toJSON(r);
  // The closing brace belongs to the searched text: it shows that err ends the object.
  EXPECT_NE(j.find("\"total_ms\":12.3,\"bytes\":0,\"issuer\":\"Org / CA\",\"err\":\"timeout\"}"), std::string::npos);
  EXPECT_NE(j.find("\"samples\":[]"), std::string::npos);
  EXPECT_NE(j.find("\"url\":\"\",\"err\":\"no data\"}"), std::string::npos);
  EXPECT_NE(j.find("\"up\":{\"ok\":false,\"mbps\":100,"), std::string::npos);
  EXPECT_NE(j.find("\"secs\":3.5,\"completed\":false,\"err\":\"http 404\"}]}"), std::string::npos);
  EXPECT_EQ(j.back(), '}');
}

TEST(ResultJSON, LoadedIsAppendedLastAndLeavesEverythingBeforeItAlone) {
  Result r;
  r.Version = "1.3.0";
  r.Latency.Samples = std::vector<double>{20.5, 21};
  DLResult d;
  d.ID = "x";
  r.Downloads = std::vector<DLResult>{d};
  // The baseline must be taken before Loaded is set, and the rest of r must stay as it is until
  // the second call.
  const std::string without = toJSON(r);

  r.Loaded = LoadedResults{};
  r.Loaded->Down.OK = true;
  r.Loaded->Down.URL = "https://a.test/p?x=<1>";
  r.Loaded->Down.Samples = std::vector<double>{85.2, 90, 101.5, 80.1, 85};
  r.Loaded->Down.MedianMs = 85.2;
  r.Loaded->Down.JitterMs = 12.3;
  r.Loaded->Down.Lost = 2;
  r.Loaded->Down.Skipped = 1;
  r.Loaded->Up.URL = "u";
  r.Loaded->Up.Samples = std::vector<double>{};
  r.Loaded->Up.Reopened = 9;
  r.Loaded->Up.Err = "endpoint closes connections";
  const std::string with = toJSON(r);

  ASSERT_EQ(without.back(), '}');
  // The baseline's final brace is left out of the comparison, since that is where the second text
  // goes on with a comma.
  EXPECT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  // Each way: the idle record's keys in their order, then its own; "err"
  // only when there is one.
  EXPECT_EQ(with.substr(without.size() - 1),
            ",\"loaded\":{\"down\":{\"ok\":true,\"url\":\"https://a.test/p?x=\\u003c1\\u003e\","
            "\"samples\":[85.2,90,101.5,80.1,85],\"median_ms\":85.2,\"jitter_ms\":12.3,\"lost\":2,"
            "\"skipped\":1,\"reopened\":0},"
            "\"up\":{\"ok\":false,\"url\":\"u\",\"samples\":[],\"median_ms\":0,\"jitter_ms\":0,\"lost\":0,"
            "\"skipped\":0,\"reopened\":9,\"err\":\"endpoint closes connections\"}}}");
  // The all-zero record of a run without endpoints still has the shape.
  r.Loaded = LoadedResults{};
  EXPECT_NE(toJSON(r).find(",\"loaded\":{\"down\":{\"ok\":false,\"url\":\"\",\"samples\":null,"), std::string::npos);
}

TEST(Rounding, HalvesGoAwayFromZero) {
  EXPECT_EQ(msFromNanos(12340000), 12.3);
  EXPECT_EQ(msFromNanos(12250000), 12.3);
  EXPECT_EQ(msFromNanos(12450000), 12.5);
  EXPECT_EQ(roundTo(100.2087, 2), 100.21);
  EXPECT_EQ(secondsFromNanos(4790000000), 4.79);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(ResultJSON, UntrustedTLSIsAppendedAfterLoaded) {
  Result r;
  r.Loaded = LoadedResults{};
  const std::string without = toJSON(r);
  // The first four values appear in the text as issuer, sites, of and other_name; the fifth, 10,
  // has no key there.
  r.TLSUntrusted = UntrustedTLS{"Filter \"Co\" / <Root>", 9, 12, 1, 10};
  const std::string with = toJSON(r);
  EXPECT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  EXPECT_EQ(with.substr(without.size() - 1),
            ",\"tls_untrusted\":{\"issuer\":\"Filter \\\"Co\\\" / \\u003cRoot\\u003e\",\"sites\":9,\"of\":12,"
            "\"other_name\":1}}");
  // Looked, and no site failed verification.
  r.TLSUntrusted = UntrustedTLS{};
  // Setting an all-default record still writes the key, with null as its value. In the baseline
  // nothing was set and the key is absent, so a reader can tell the two apart.
  EXPECT_EQ(toJSON(r).substr(without.size() - 1), ",\"tls_untrusted\":null}");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(ResultJSON, IPv6IsAppendedAfterUntrustedTLSWithNullsForTheUnknown) {
  Result r;
  r.Loaded = LoadedResults{};
  r.TLSUntrusted = UntrustedTLS{};
  const std::string without = toJSON(r);
  IPv6Info v;
  v.Address = true;
  v.Route = true;
  // Works has three states: set to false it is written as false, left unset it is null, as in the
  // second half of this test.
  v.Works = false;
  v.V4ms = 20.25;
  v.SitesV6 = 0;
  v.Sites = 12;
  r.IPv6 = v;
  const std::string with = toJSON(r);
  EXPECT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  EXPECT_EQ(with.substr(without.size() - 1),
            ",\"ipv6\":{\"address\":true,\"route\":true,\"works\":false,\"v6_ms\":null,\"v4_ms\":20.25,"
            "\"sites_v6\":0,\"sites\":12}}");
  r.IPv6 = IPv6Info{};
  EXPECT_EQ(toJSON(r).substr(without.size() - 1),
            ",\"ipv6\":{\"address\":false,\"route\":false,\"works\":null,\"v6_ms\":null,\"v4_ms\":null,"
            "\"sites_v6\":0,\"sites\":0}}");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST(ResultJSON, ComputerIsAppendedAfterTcpWithAbsentFiguresLeftOut) {
  Result r;
  r.Tcp = TcpResults{};
  const std::string without = toJSON(r);
  ComputerResult c;
  c.Cores = 4;
  // Figures are rounded to one decimal on writing: 25.05 becomes 25.1 and 1715.46 becomes 1715.5.
  // Unset ones lose their key, where ipv6 would write null, so "up" below holds a single key.
  c.Down.SystemPct = 61.94;
  c.Down.ProcessPct = 25.05;
  c.Down.ThreadPct = 9.2;
  c.Down.IfaceMbps = 878.44;
  c.Down.OwnMbps = 669.2;
  c.Down.OtherMbps = 209.24;
  c.Up.SystemPct = 40;
  c.CeilingMbps = 1715.46;
  c.CeilingCpuPct = 31.5;
  r.Computer = c;
  const std::string with = toJSON(r);
  EXPECT_EQ(with.substr(0, without.size() - 1), without.substr(0, without.size() - 1));
  EXPECT_EQ(with.substr(without.size() - 1),
            ",\"computer\":{\"cores\":4,\"down\":{\"system_pct\":61.9,\"process_pct\":25.1,\"thread_pct\":9.2,"
            "\"iface_mbps\":878.4,\"own_mbps\":669.2,\"other_mbps\":209.2},\"up\":{\"system_pct\":40},"
            "\"ceiling_mbps\":1715.5,\"ceiling_cpu_pct\":31.5}}");
  // A system that gives nothing (Wine gives only some): figures absent, never zero.
  r.Computer = ComputerResult{};
  EXPECT_EQ(toJSON(r).substr(without.size() - 1), ",\"computer\":{\"cores\":0,\"down\":{},\"up\":{}}}");
}

}  // namespace
}  // namespace quorvel
