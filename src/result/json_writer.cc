// Hand-written rather than a JSON library's dump: the text is fixed byte for
// byte (ECMAScript number forms, \u003c-style escapes, U+FFFD for bad bytes).
#include "result/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "result/utf8.h"

namespace quorvel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 15];
  out += kHex[(cp >> 8) & 15];
  out += kHex[(cp >> 4) & 15];
  out += kHex[cp & 15];
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': appendU(out, c); break;
        default:
          if (c < 0x20) appendU(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in older script parsers.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      appendU(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  out += '"';
}

void appendJSONNumber(std::string& out, double v) {
  if (v == 0 || !std::isfinite(v)) {  // the record never holds a non-finite value
    out += '0';
    return;
  }
  if (v < 0) {
    out += '-';
    v = -v;
  }
  // Shortest round-trip digits, then laid out the way ECMAScript's
  // Number::toString does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e))
    if (ch != '.') digits += ch;
  int exp10 = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  int k = static_cast<int>(digits.size());
  int n = exp10 + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, n);
    out += '.';
    out.append(digits, n);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += (n - 1 >= 0) ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

namespace {

// A small cursor that writes members in order and handles the commas.
class Obj {
 public:
  explicit Obj(std::string& out) : out_(out) { out_ += '{'; }
  ~Obj() { out_ += '}'; }
  std::string& key(const char* k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
    return out_;
  }
  void str(const char* k, const std::string& v) { appendJSONString(key(k), v); }
  void strOmitEmpty(const char* k, const std::string& v) {
    if (!v.empty()) str(k, v);
  }
  void num(const char* k, double v) { appendJSONNumber(key(k), v); }
  void integer(const char* k, int64_t v) { key(k) += std::to_string(v); }
  void boolean(const char* k, bool v) { key(k) += v ? "true" : "false"; }
  void maybeBoolean(const char* k, const std::optional<bool>& v) {
    if (v) boolean(k, *v);
    else key(k) += "null";
  }
  void maybeNum(const char* k, const std::optional<double>& v) {
    if (v) num(k, *v);
    else key(k) += "null";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void writeFilter(std::string& out, const FilterInfo& f) {
  Obj o(out);
  o.boolean("detected", f.Detected);
  o.str("name", f.Name);
  o.str("issuer", f.Issuer);
}

void writeEnv(std::string& out, const EnvInfo& e) {
  Obj o(out);
  o.str("os", e.OS);
  o.str("host", e.Host);
  o.str("proxy", e.Proxy);
  writeFilter(o.key("filter"), e.Filter);
}

void writeNet(std::string& out, const NetInfo& n) {
  Obj o(out);
  o.str("ip", n.IP);
  o.str("ip4", n.IP4);
  o.integer("asn", n.ASN);
  o.str("org", n.Org);
  o.str("country", n.Country);
  o.str("ptr", n.PTR);
  o.str("whois", n.Whois);
  o.str("local", n.Local);
  o.boolean("netfree", n.NetFree);
  o.str("netfree_isp", n.NetFreeISP);
  o.str("carrier", n.Carrier);
  o.str("source", n.Source);
}

void writeSite(std::string& out, const SiteResult& s) {
  Obj o(out);
  o.str("id", s.ID);
  o.str("name", s.Name);
  o.str("url", s.URL);
  o.str("group", s.Group);
  o.boolean("ok", s.OK);
  o.boolean("blocked", s.Blocked);
  o.integer("status", s.Status);
  o.num("dns_ms", s.DNSms);
  o.num("tcp_ms", s.TCPms);
  o.num("tls_ms", s.TLSms);
  o.num("ttfb_ms", s.TTFBms);
  o.num("total_ms", s.TotalMs);
  o.integer("bytes", s.Bytes);
  o.strOmitEmpty("issuer", s.Issuer);
  o.strOmitEmpty("err", s.Err);
}

void latencyFields(Obj& o, const LatencyResult& l) {
  o.boolean("ok", l.OK);
  o.str("url", l.URL);
  std::string& s = o.key("samples");
  if (!l.Samples) {
    s += "null";
  } else {
    s += '[';
    for (size_t i = 0; i < l.Samples->size(); ++i) {
      if (i) s += ',';
      appendJSONNumber(s, (*l.Samples)[i]);
    }
    s += ']';
  }
  o.num("median_ms", l.MedianMs);
  o.num("jitter_ms", l.JitterMs);
  o.integer("lost", l.Lost);
}

void writeLatency(std::string& out, const LatencyResult& l) {
  Obj o(out);
  latencyFields(o, l);
}

// The idle shape first, so a reader of the idle record reads this one too.
void writeLoaded(std::string& out, const LoadedWay& l) {
  Obj o(out);
  latencyFields(o, l);
  o.integer("skipped", l.Skipped);
  o.integer("reopened", l.Reopened);
  o.strOmitEmpty("err", l.Err);
}

void writeBW(std::string& out, const BWResult& b) {
  Obj o(out);
  o.boolean("ok", b.OK);
  o.num("mbps", b.Mbps);
  o.integer("bytes", b.Bytes);
  o.integer("streams", b.Streams);
  o.str("url", b.URL);
  o.strOmitEmpty("err", b.Err);
}

// A figure the counters could not give is left out, not written as null.
void writeTcpSide(std::string& out, const TcpSide& t) {
  Obj o(out);
  o.integer("streams", t.Streams);
  if (t.RttMs) o.num("rtt_ms", roundTo(*t.RttMs, 1));
  if (t.RetransPct) o.num("retrans_pct", roundTo(*t.RetransPct, 2));
  if (!t.Counted.empty()) o.str("counted", t.Counted);
}

void writeComputerWay(std::string& out, const ComputerWay& w) {
  Obj o(out);
  auto one = [&](const char* k, const std::optional<double>& v) {
    if (v) o.num(k, roundTo(*v, 1));
  };
  one("system_pct", w.SystemPct);
  one("process_pct", w.ProcessPct);
  one("thread_pct", w.ThreadPct);
  one("iface_mbps", w.IfaceMbps);
  one("own_mbps", w.OwnMbps);
  one("other_mbps", w.OtherMbps);
}

void writeDnsServer(std::string& out, const DnsServerResult& s) {
  Obj o(out);
  o.str("addr", s.Addr);
  o.boolean("own", s.Own);
  auto ms = [&](const char* k, const std::optional<double>& v) {
    if (v) o.num(k, roundTo(*v, 1));
    else o.key(k) += "null";
  };
  ms("cached_ms", s.CachedMs);
  ms("uncached_ms", s.UncachedMs);
  o.integer("failed", s.Failed);
}

void writeDL(std::string& out, const DLResult& d) {
  Obj o(out);
  o.str("id", d.ID);
  o.str("name", d.Name);
  o.str("url", d.URL);
  o.str("group", d.Group);
  o.boolean("ok", d.OK);
  o.boolean("blocked", d.Blocked);
  o.integer("status", d.Status);
  o.num("ttfb_ms", d.TTFBms);
  o.num("mbps", d.Mbps);
  o.integer("bytes", d.Bytes);
  o.num("secs", d.Secs);
  o.boolean("completed", d.Completed);
  o.strOmitEmpty("err", d.Err);
}

template <typename T, typename F>
void writeList(std::string& out, const std::vector<T>& items, F each) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    each(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string toJSON(const Result& r) {
  std::string out;
  out.reserve(16384);
  {
    Obj o(out);
    o.str("version", r.Version);
    o.str("mode", r.Mode);
    o.str("started", r.Started);
    o.num("duration_s", r.DurationS);
    writeEnv(o.key("env"), r.Env);
    writeNet(o.key("net"), r.Net);
    writeList(o.key("sites"), r.Sites, writeSite);
    writeLatency(o.key("latency"), r.Latency);
    {
      std::string& b = o.key("bandwidth");
      Obj bw(b);
      writeBW(bw.key("down"), r.Bandwidth.Down);
      writeBW(bw.key("up"), r.Bandwidth.Up);
    }
    std::string& d = o.key("downloads");
    if (r.Downloads) writeList(d, *r.Downloads, writeDL);
    else d += "null";
    if (r.Loaded) {
      Obj loaded(o.key("loaded"));
      writeLoaded(loaded.key("down"), r.Loaded->Down);
      writeLoaded(loaded.key("up"), r.Loaded->Up);
    }
    if (r.TLSUntrusted) {
      std::string& u = o.key("tls_untrusted");
      if (r.TLSUntrusted->Failed == 0) {
        u += "null";
      } else {
        Obj t(u);
        t.str("issuer", r.TLSUntrusted->Issuer);
        t.integer("sites", r.TLSUntrusted->Sites);
        t.integer("of", r.TLSUntrusted->Of);
        t.integer("other_name", r.TLSUntrusted->OtherName);
      }
    }
    if (r.Reach) {
      const ReachInfo& x = *r.Reach;
      Obj t(o.key("reach"));
      t.str("verdict", x.Verdict);
      t.boolean("link", x.Link);
      t.boolean("route", x.Route);
      if (x.GatewayMs) t.num("gateway_ms", *x.GatewayMs);
      else t.key("gateway_ms") += "null";
      t.boolean("dns_ok", x.DNSOk);
      t.num("dns_ms", x.DNSms);
      t.boolean("ip_ok", x.IPOk);
      t.str("portal_host", x.PortalHost);
    }
    if (r.IPv6) {
      Obj v(o.key("ipv6"));
      v.boolean("address", r.IPv6->Address);
      v.boolean("route", r.IPv6->Route);
      v.maybeBoolean("works", r.IPv6->Works);
      v.maybeNum("v6_ms", r.IPv6->V6ms);
      v.maybeNum("v4_ms", r.IPv6->V4ms);
      v.integer("sites_v6", r.IPv6->SitesV6);
      v.integer("sites", r.IPv6->Sites);
    }
    if (r.Dns) {
      Obj d(o.key("dns"));
      writeList(d.key("servers"), r.Dns->Servers, writeDnsServer);
      std::string& i = d.key("intercepted");
      i += !r.Dns->Intercepted ? "null" : *r.Dns->Intercepted ? "true" : "false";
    }
    if (r.Link) {
      const LinkResult& l = *r.Link;
      Obj k(o.key("link"));
      k.str("kind", l.Kind);
      if (l.RxMbps) k.num("rx_mbps", roundTo(*l.RxMbps, 1));
      if (l.TxMbps) k.num("tx_mbps", roundTo(*l.TxMbps, 1));
      if (l.SignalDbm) k.integer("signal_dbm", *l.SignalDbm);
      if (l.SignalPct) k.integer("signal_pct", *l.SignalPct);
      if (l.BandGhz) k.num("band_ghz", *l.BandGhz);
      if (l.Channel) k.integer("channel", *l.Channel);
      if (!l.Phy.empty()) k.str("phy", l.Phy);
      auto names = [](std::string& out, const std::vector<std::string>& list) {
        out += '[';
        for (size_t i = 0; i < list.size(); ++i) {
          if (i) out += ',';
          appendJSONString(out, list[i]);
        }
        out += ']';
      };
      names(k.key("missing"), l.Missing);
      k.boolean("vpn", l.Vpn);
      names(k.key("withheld"), l.Withheld);
    }
    if (r.Tcp) {
      Obj t(o.key("tcp"));
      writeTcpSide(t.key("down"), r.Tcp->Down);
      writeTcpSide(t.key("up"), r.Tcp->Up);
    }
    if (r.Computer) {
      Obj c(o.key("computer"));
      c.integer("cores", r.Computer->Cores);
      writeComputerWay(c.key("down"), r.Computer->Down);
      writeComputerWay(c.key("up"), r.Computer->Up);
      if (r.Computer->CeilingMbps) c.num("ceiling_mbps", roundTo(*r.Computer->CeilingMbps, 1));
      if (r.Computer->CeilingCpuPct) c.num("ceiling_cpu_pct", roundTo(*r.Computer->CeilingCpuPct, 1));
    }
  }
  return out;
}

}  // namespace quorvel
