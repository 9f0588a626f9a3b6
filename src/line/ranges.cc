/*
 * Completes an already known address with an IPv4 counterpart, the registry's names for its block
 * and its reverse name. rangesAndName runs the steps in that order, because the IPv4 address found
 * first is also asked about at the registry and preferred for the reverse lookup. The registry's
 * JSON becomes record groups, from which the narrowest block around the address is chosen and its
 * naming pairs joined. A step that fails leaves its text empty, and the later ones still run.
 */
#include "line/ranges.h"

#include <chrono>
#include <optional>

#include "line/netblock.h"
#include "line/services.h"
#include "line/trace.h"
#include "line/text.h"
#include "netaccess/http.h"
#include "netaccess/resolver.h"
#include "result/ascii.h"

namespace quorvel {

namespace {

// Returns an error text, or "" on success. The answer is built in a local and moved to out at the
// end, so an error, or absent data or records, leaves out as it was.
std::string decodeWhois(const nlohmann::json& j, WhoisAnswer& out) {
  if (!j.is_object()) return "whois answer is not an object";
  auto data = j.find("data");
  if (data == j.end() || data->is_null()) return "";
  if (!data->is_object()) return "whois data is not an object";
  auto records = data->find("records");
  if (records == data->end() || records->is_null()) return "";
  if (!records->is_array()) return "whois records are not a list";
  WhoisAnswer a;
  for (const auto& group : *records) {
    std::vector<WhoisPair> pairs;
    // A null group still becomes an empty group, and a null pair an empty pair, so later entries
    // keep their positions.
    if (!group.is_null()) {
      if (!group.is_array()) return "whois record group is not a list";
      for (const auto& p : group) {
        WhoisPair pair;
        if (!p.is_null()) {
          if (!p.is_object()) return "whois pair is not an object";
          for (const char* name : {"key", "value"}) {
            auto it = p.find(name);
            if (it == p.end() || it->is_null()) continue;
            if (!it->is_string()) return std::string("whois ") + name + " is not text";
            (name[0] == 'k' ? pair.Key : pair.Value) = it->get<std::string>();
          }
        }
        pairs.push_back(std::move(pair));
      }
    }
    a.Records.push_back(std::move(pairs));
  }
  out = std::move(a);
  return "";
}

}  // namespace

// The returned target refers to out, which must live until the call that uses it has ended.
JSONTarget intoWhois(WhoisAnswer& out) {
  return [&out](const std::string& body) -> std::string {
    // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return "invalid JSON";
    return decodeWhois(j, out);
  };
}

namespace {

// Registry keys are compared without regard to ASCII case: the regions
// write the same names differently ("netname" here, "NetName" there).
bool keyIs(const std::string& key, std::string_view name) { return asciiEqualsNoCase(key, name); }

// The range a record group describes: its own range key first, the CIDR
// line only when that gives none; none for a group that is no block.
std::optional<IPRange> groupRange(const std::vector<WhoisPair>& group) {
  // A matching key whose value does not parse is passed over, and the next matching pair gets its
  // turn.
  auto firstParsed = [&group](auto isKey) -> std::optional<IPRange> {
    for (const auto& pair : group)
      if (isKey(pair.Key))
        if (auto r = parseRange(pair.Value)) return r;
    return std::nullopt;
  };
  if (auto r = firstParsed([](const std::string& k) {
        return keyIs(k, "inetnum") || keyIs(k, "inet6num") || keyIs(k, "NetRange");
      }))
    return r;
  return firstParsed([](const std::string& k) { return keyIs(k, "CIDR"); });
}

}  // namespace

// The result refers into answer and must not outlive it.
const std::vector<WhoisPair>& namedBlock(const WhoisAnswer& answer, std::string_view address) {
  const std::vector<WhoisPair>* best = nullptr;
  IPValue bestWidth = 0;
  if (auto ip = parseIP(trimSpace(address))) {
    for (const auto& group : answer.Records) {
      auto r = groupRange(group);
      if (!r || !r->contains(*ip)) continue;
      // A single address has width 0, so the null pointer, not bestWidth, marks that nothing was
      // found yet. The strict comparison keeps the first of equally narrow groups.
      if (!best || r->width() < bestWidth) {
        best = &group;
        bestWidth = r->width();
      }
    }
  }
  return best ? *best : answer.Records.front();
}

std::string rangeNames(const WhoisAnswer& answer, std::string_view address) {
  if (answer.Records.empty()) return "";
  const auto& group = namedBlock(answer, address);
  bool described = false;
  // This needs its own pass, because a "descr" may come after an "OrgName" that it rules out.
  for (const auto& pair : group) described = described || keyIs(pair.Key, "descr");
  std::string out;
  bool first = true;
  for (const auto& pair : group) {
    bool names = keyIs(pair.Key, "netname") || keyIs(pair.Key, "descr") ||
                 (!described && (keyIs(pair.Key, "OrgName") || keyIs(pair.Key, "Organization")));
    if (!names) continue;
    if (!first) out += " | ";
    out += trimSpace(pair.Value);
    first = false;
  }
  return out;
}

std::string whoisRange(const Context& ctx, const std::string& address) {
  WhoisAnswer answer;
  std::string url = registryServiceBase() + "/data/whois/data.json?resource=" + queryEscape(address);
  JSONResult r = getJSON(ctx, url, kWhoisTimeout, intoWhois(answer), false, kWhoisBodyCap);
  if (!r.err.empty() || r.status != 200 || answer.Records.empty()) return "";
  return rangeNames(answer, address);
}

std::string traceIPv4(std::string_view text) {
  std::string ip4;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A line with a colon holds an IPv6 address and is skipped; a later match replaces an earlier
    // one.
    if (line.size() >= 3 && line.substr(0, 3) == "ip=" && line.find(':') == std::string_view::npos)
      ip4 = trimSpace(line.substr(3));
    start = end + 1;
  }
  return ip4;
}

std::string publicIPv4(const Context& ctx) {
  auto body = fetchTrace(ctx, kIPv4TraceTimeout, true);
  if (!body) return "";
  return traceIPv4(*body);
}

void rangesAndName(const Context& ctx, NetInfo& net) {
  if (net.IP.empty()) return;
  // A colon marks IPv6. For an IPv4 address IP4 is not filled here, and the loop below skips it
  // while empty.
  if (net.IP.find(':') != std::string::npos) net.IP4 = publicIPv4(ctx);

  std::string joined;
  // The IPv4 names come first: "A" for IP4 and "B" for IP give "A || B", and an address without
  // names adds no separator.
  for (const std::string* address : {&net.IP4, &net.IP}) {
    if (address->empty()) continue;
    std::string names = whoisRange(ctx, *address);
    if (names.empty()) continue;
    if (!joined.empty()) joined += " || ";
    joined += names;
  }
  net.Whois = joined;

  Context call = ctx.withTimeout(kReverseTimeout);
  Lookup lk = lookupAddr(call, net.IP4.empty() ? net.IP : net.IP4);
  call.cancel();
  if (lk.err.empty() && !lk.names.empty()) {
    std::string name = lk.names.front();
    // DNS writes full names with a final root dot: "host.example." is stored as "host.example".
    if (!name.empty() && name.back() == '.') name.pop_back();
    net.PTR = name;
  }
}

}  // namespace quorvel
