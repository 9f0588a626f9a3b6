#include "app/history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "result/json_writer.h"

namespace quorvel {

namespace {

using Json = nlohmann::ordered_json;

// The members that would tell who or where the user is; the record has them
// in env (host, proxy) and net (the rest). Looked for at the top too, so a
// record that ever carries one there does not leak it either.
// tls_untrusted (top level) names the issuer of a filtering service's
// certificate, which tells the place as much as an address does.
constexpr const char* kIdentifying[] = {"ip", "ip4", "ptr", "host", "whois", "netfree_isp", "proxy", "tls_untrusted"};

// A record is four levels deep; anything far deeper is not one, and the
// writer below must not recurse without bound on a crafted file.
constexpr int kMaxDepth = 32;

constexpr size_t kNameLength = 23;  // "YYYYMMDD-HHMMSS-NN.json"

bool isEntryName(const std::string& n) {
  if (n.size() != kNameLength || n.compare(18, 5, ".json") != 0 || n[8] != '-' || n[15] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 16, 17})
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

// The entries in dir, oldest first.
std::vector<std::string> entryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& n : platform::listFiles(dir))
    if (isEntryName(n)) names.push_back(std::move(n));
  std::sort(names.begin(), names.end());
  return names;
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

void stripIdentifying(Json& obj) {
  if (!obj.is_object()) return;
  for (const char* k : kIdentifying) obj.erase(k);
}

// The record writer's text for a parsed value: its escapes and number forms,
// so that a kept record reads back byte for byte as it was written.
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

std::optional<std::string> anonymousRecord(std::string_view json) {
  if (!shallowEnough(json)) return std::nullopt;
  Json rec = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!rec.is_object()) return std::nullopt;
  auto started = rec.find("started");
  if (started == rec.end() || !started->is_string()) return std::nullopt;
  stripIdentifying(rec);
  for (const char* part : {"env", "net"})
    if (auto it = rec.find(part); it != rec.end()) stripIdentifying(*it);
  std::string out;
  if (!write(out, rec, 0)) return std::nullopt;
  return out;
}

std::vector<std::string> readHistory(const std::string& dir) {
  std::vector<std::string> records;
  if (dir.empty()) return records;
  std::vector<std::string> names = entryNames(dir);
  size_t from = names.size() > kHistoryKept ? names.size() - kHistoryKept : 0;
  for (size_t i = from; i < names.size(); ++i) {
    std::string text;
    if (!platform::readSmallFile(platform::joinPath(dir, names[i]), kHistoryEntryMaxBytes, text)) continue;
    if (auto rec = anonymousRecord(text)) records.push_back(std::move(*rec));
  }
  return records;
}

std::string historyArray(const std::vector<std::string>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    out += records[i];
  }
  out += ']';
  return out;
}

bool addToHistory(const std::string& dir, std::time_t start, std::string_view json) {
  if (dir.empty() || !platform::makeDirs(dir)) return false;
  std::vector<std::string> names = entryNames(dir);
  // A later run within the same second sorts after the earlier one.
  std::string second = historyEntryName(start, 0).substr(0, 16);
  int seq = 0;
  for (const auto& n : names)
    if (n.compare(0, 16, second) == 0) seq = std::max(seq, (n[16] - '0') * 10 + (n[17] - '0') + 1);
  std::string name = historyEntryName(start, seq);
  std::string err;
  if (!platform::writeFileAtomic(platform::joinPath(dir, name), json, err)) return false;
  if (!std::binary_search(names.begin(), names.end(), name))
    names.insert(std::upper_bound(names.begin(), names.end(), name), name);
  // By name, which is by start time: a run whose clock lies far behind the
  // kept ones may be the one that goes.
  for (size_t i = 0; i + kHistoryKept < names.size(); ++i) platform::removeFile(platform::joinPath(dir, names[i]));
  return true;
}

}  // namespace quorvel
