#include "app/history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/platform.h"
#include "result/json_writer.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// A record is four levels deep; anything far deeper is not one, and the
// writer below must not recurse without bound on a crafted file.
constexpr int kMaxDepth = 32;

constexpr size_t kNameLength = 23;  // "YYYYMMDD-HHMMSS-NN.json"
constexpr size_t kKeyBytes = 32;
constexpr size_t kTagHexDigits = 8;  // enough to tell a user's few lines apart

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Seconds since the epoch of a UTC date and time; nullopt when it does not exist.
std::optional<std::time_t> utcSeconds(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
  return static_cast<std::time_t>(t.time_since_epoch().count());
}

// Looked at before parsing, so a crafted file of nested brackets costs a scan
// rather than a tree of a million nodes.
bool shallowEnough(std::string_view s) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : s) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The record writer's text for a parsed value: its escapes and number forms.
bool write(std::string& out, const Json& v, int depth) {
  if (depth > kMaxDepth) return false;
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return true;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return true;
    case Json::value_t::number_float: appendJSONNumber(out, v.get<double>()); return true;
    case Json::value_t::string: appendJSONString(out, v.get_ref<const std::string&>()); return true;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!write(out, e, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, k);
        out += ':';
        if (!write(out, e, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
    default: return false;
  }
}

// The parsed record when the text is one this program wrote: an object with a
// version and a start time that exists.
struct Parsed {
  Json rec;
  std::time_t started = 0;
};
std::optional<Parsed> parseRecord(std::string_view json) {
  if (!shallowEnough(json)) return std::nullopt;
  Parsed p{Json::parse(json, nullptr, /*allow_exceptions=*/false), 0};
  if (!p.rec.is_object()) return std::nullopt;
  auto version = p.rec.find("version");
  auto started = p.rec.find("started");
  if (version == p.rec.end() || !version->is_string() || version->get_ref<const std::string&>().empty())
    return std::nullopt;
  if (started == p.rec.end() || !started->is_string()) return std::nullopt;
  auto t = startedTime(started->get_ref<const std::string&>());
  if (!t) return std::nullopt;
  p.started = *t;
  return p;
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Copies the listed members of from that have the expected kind; a member of
// another kind would mean nothing to the page, and is left out as it would be
// read as missing.
void copyBools(Json& to, const Json& from, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const Json* v = member(from, k); v && v->is_boolean()) to[k] = *v;
}
void copyNumbers(Json& to, const Json& from, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const Json* v = member(from, k); v && v->is_number()) to[k] = *v;
}

// {ok, figures...} of a measurement, or nothing when the record has none.
void copyMeasure(Json& to, const char* key, const Json* from, std::initializer_list<const char*> numbers) {
  if (!from || !from->is_object()) return;
  Json m = Json::object();
  copyBools(m, *from, {"ok"});
  copyNumbers(m, *from, numbers);
  to[key] = std::move(m);
}

Json projectList(const Json* from, bool sites) {
  Json out = Json::array();
  if (!from || !from->is_array()) return out;
  for (const auto& e : *from) {
    if (!e.is_object()) continue;
    Json p = Json::object();
    if (sites) {
      // Only the two groups the score knows: a private targets file may name others.
      if (const Json* g = member(e, "group"); g && g->is_string() && (*g == "il" || *g == "world")) p["group"] = *g;
      copyBools(p, e, {"ok", "blocked", "skipped"});
      copyNumbers(p, e, {"total_ms"});
    } else {
      copyBools(p, e, {"ok", "blocked"});
      copyNumbers(p, e, {"mbps"});
    }
    out.push_back(std::move(p));
  }
  return out;
}

struct Entry {
  std::string name;
  std::string text;
  std::optional<Parsed> record;  // nullopt: not a record, no place in the order
  std::time_t order = 0;
};

// Every entry in the listed folder, the valid ones in order, oldest first:
// by the start time inside, with those dated after now counted as the oldest
// of all (a clock far ahead must not keep its runs for ever).
std::vector<Entry> scanEntries(const std::string& dir, const std::vector<std::string>& names, std::time_t now) {
  std::vector<Entry> entries;
  for (const auto& n : names) {
    if (!isHistoryEntryName(n)) continue;
    Entry e{n, {}, std::nullopt, 0};
    if (platform::readSmallFile(platform::joinPath(dir, n), kHistoryEntryMaxBytes, e.text)) e.record = parseRecord(e.text);
    if (e.record)
      e.order = e.record->started > now ? std::numeric_limits<std::time_t>::min() : e.record->started;
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.record.has_value() != b.record.has_value()) return !a.record.has_value();
    return a.order != b.order ? a.order < b.order : a.name < b.name;
  });
  return entries;
}

}  // namespace

std::string historyDir() {
  std::string base = platform::userStateDir();
  return base.empty() ? std::string() : platform::joinPath(base, "quorvel");
}

std::string historyEntryName(std::time_t start, int seq) {
  using namespace std::chrono;
  auto t = sys_seconds(seconds(start));
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(t - day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d-%02d.json", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), std::clamp(seq, 0, 99));
  return buf;
}

bool isHistoryEntryName(std::string_view n) {
  if (n.size() != kNameLength || n.substr(18) != ".json" || n[8] != '-' || n[15] != '-') return false;
  if (!allDigits(n.substr(0, 8)) || !allDigits(n.substr(9, 6)) || !allDigits(n.substr(16, 2))) return false;
  return utcSeconds(number(n.substr(0, 4)), number(n.substr(4, 2)), number(n.substr(6, 2)), number(n.substr(9, 2)),
                    number(n.substr(11, 2)), number(n.substr(13, 2)))
      .has_value();
}

std::optional<std::time_t> startedTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM[:SS[.frac]](Z|+HH:MM|-HH:MM), as the page accepts it.
  if (s.size() < 17 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':')
    return std::nullopt;
  if (!allDigits(s.substr(0, 4)) || !allDigits(s.substr(5, 2)) || !allDigits(s.substr(8, 2)) ||
      !allDigits(s.substr(11, 2)) || !allDigits(s.substr(14, 2)))
    return std::nullopt;
  size_t at = 16;
  int sec = 0;
  if (at < s.size() && s[at] == ':') {
    if (!allDigits(s.substr(at + 1, 2)) || s.size() < at + 3) return std::nullopt;
    sec = number(s.substr(at + 1, 2));
    at += 3;
    if (at < s.size() && s[at] == '.') {
      size_t digits = at + 1;
      while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
      if (digits == at + 1) return std::nullopt;
      at = digits;
    }
  }
  std::string_view zone = s.substr(at);
  long offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && allDigits(zone.substr(1, 2)) &&
             allDigits(zone.substr(4, 2))) {
    int oh = number(zone.substr(1, 2)), om = number(zone.substr(4, 2));
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
  } else {
    return std::nullopt;
  }
  auto local = utcSeconds(number(s.substr(0, 4)), number(s.substr(5, 2)), number(s.substr(8, 2)),
                          number(s.substr(11, 2)), number(s.substr(14, 2)), sec);
  if (!local) return std::nullopt;
  return *local - offset;
}

std::string historyLineKey(const std::string& dir) {
  if (dir.empty() || !platform::makePrivateDir(dir) || !platform::listFilesChecked(dir)) return "";
  std::string path = platform::joinPath(dir, kHistoryKeyName);
  auto valid = [](const std::string& k) {
    return k.size() == 2 * kKeyBytes && std::all_of(k.begin(), k.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  };
  // Two tries: a key another run is writing this very moment may read short once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string key;
    if (platform::readSmallFile(path, 4 * kKeyBytes, key) && valid(key)) return key;
    std::string fresh = hex(platform::randomBytes(kKeyBytes));
    if (fresh.size() != 2 * kKeyBytes) return "";
    switch (platform::createPrivateFile(path, fresh)) {
      case platform::CreateOutcome::Created: return fresh;
      case platform::CreateOutcome::Failed: return "";
      case platform::CreateOutcome::Exists:
        // A damaged key is replaced; tags made with it cannot be matched anyway.
        if (attempt == 0 && platform::readSmallFile(path, 4 * kKeyBytes, key) && !valid(key))
          platform::removeFile(path);
        break;
    }
  }
  return "";
}

std::string lineTag(std::string_view key, int64_t asn, std::string_view country, std::string_view link) {
  if (key.empty() || (asn == 0 && country.empty())) return "";
  std::string data = std::to_string(asn) + '\n' + std::string(country) + '\n' + std::string(link);
  std::string mac = platform::hmacSha256(key, data);
  return mac.empty() ? "" : hex(mac).substr(0, kTagHexDigits);
}

std::optional<std::string> historyProjection(std::string_view json, std::string_view key) {
  auto parsed = parseRecord(json);
  if (!parsed) return std::nullopt;
  const Json& rec = parsed->rec;
  Json out = Json::object();
  out["version"] = rec["version"];
  out["started"] = rec["started"];
  if (const Json* net = member(rec, "net")) {
    const Json* asn = member(*net, "asn");
    const Json* country = member(*net, "country");
    const Json* local = member(*net, "local");
    std::string tag = lineTag(key, asn && asn->is_number_integer() ? asn->get<int64_t>() : 0,
                              country && country->is_string() ? country->get_ref<const std::string&>() : "",
                              local && local->is_string() ? local->get_ref<const std::string&>() : "");
    if (!tag.empty()) out["line"] = tag;
  }
  out["sites"] = projectList(member(rec, "sites"), true);
  out["downloads"] = projectList(member(rec, "downloads"), false);
  if (const Json* bw = member(rec, "bandwidth"); bw && bw->is_object()) {
    Json b = Json::object();
    copyMeasure(b, "down", member(*bw, "down"), {"mbps"});
    copyMeasure(b, "up", member(*bw, "up"), {"mbps"});
    out["bandwidth"] = std::move(b);
  }
  copyMeasure(out, "latency", member(rec, "latency"), {"median_ms", "jitter_ms"});
  if (const Json* l = member(rec, "loaded"); l && l->is_object()) {
    Json b = Json::object();
    copyMeasure(b, "down", member(*l, "down"), {"median_ms"});
    copyMeasure(b, "up", member(*l, "up"), {"median_ms"});
    out["loaded"] = std::move(b);
  }
  // Only the verdict: the portal's host may name the place.
  if (const Json* x = member(rec, "reach"); x && x->is_object()) {
    if (const Json* v = member(*x, "verdict"); v && v->is_string()) out["reach"] = Json{{"verdict", *v}};
  }
  // The line's loss, to follow over time; nothing else of the counters.
  if (const Json* t = member(rec, "tcp"); t && t->is_object()) {
    if (const Json* up = member(*t, "up"); up && up->is_object()) {
      if (const Json* p = member(*up, "retrans_pct"); p && p->is_number())
        out["tcp"] = Json{{"up", Json{{"retrans_pct", *p}}}};
    }
  }
  std::string text;
  if (!write(text, out, 0)) return std::nullopt;
  return text;
}

std::vector<std::string> readHistory(const std::string& dir, std::time_t now, std::string_view key) {
  std::vector<std::string> runs;
  if (dir.empty()) return runs;
  auto names = platform::listFilesChecked(dir);
  if (!names) return runs;
  std::vector<Entry> entries = scanEntries(dir, *names, now);
  auto firstValid = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.record.has_value(); });
  size_t valid = static_cast<size_t>(entries.end() - firstValid);
  auto from = firstValid + static_cast<ptrdiff_t>(valid > kHistoryKept ? valid - kHistoryKept : 0);
  for (auto it = from; it != entries.end(); ++it)
    if (auto p = historyProjection(it->text, key)) runs.push_back(std::move(*p));
  return runs;
}

std::string historyJSON(const std::vector<std::string>& runs, std::string_view line) {
  std::string out = "{\"line\":";
  appendJSONString(out, std::string(line));
  out += ",\"runs\":[";
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i) out += ',';
    out += runs[i];
  }
  out += "]}";
  return out;
}

bool addToHistory(const std::string& dir, std::time_t start, std::string_view json, std::time_t now) {
  // Without a listing the rotation below cannot run, and the folder would grow
  // with every run.
  if (dir.empty() || !platform::makePrivateDir(dir) || !platform::listFilesChecked(dir)) return false;
  bool kept = false;
  for (int seq = 0; seq < 100 && !kept; ++seq) {
    auto outcome = platform::createPrivateFile(platform::joinPath(dir, historyEntryName(start, seq)), json);
    if (outcome == platform::CreateOutcome::Failed) return false;
    kept = outcome == platform::CreateOutcome::Created;
  }
  if (!kept) return false;
  auto names = platform::listFilesChecked(dir);
  if (!names) return true;
  std::vector<Entry> entries = scanEntries(dir, *names, now);
  size_t valid = 0;
  for (const auto& e : entries) valid += e.record.has_value();
  size_t drop = valid > kHistoryKept ? valid - kHistoryKept : 0;
  for (const auto& e : entries) {
    std::string path = platform::joinPath(dir, e.name);
    if (!e.record) {
      auto t = platform::modifiedTime(path);
      if (t && *t < now - kHistoryUnreadableMaxAgeS) platform::removeFile(path);
    } else if (drop > 0) {
      // A run whose clock lies far behind the kept ones may be the one that goes.
      platform::removeFile(path);
      --drop;
    }
  }
  return true;
}

}  // namespace quorvel
