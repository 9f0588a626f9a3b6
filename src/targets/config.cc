#include "targets/config.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/file_origin.h"
#include "platform/platform.h"
#include "result/utf8.h"

namespace quorvel {

namespace resources {
extern const std::string_view builtin_targets;
}

namespace {

// A JSON value that keeps object members in document order, duplicates
// included: the reading rules depend on both, and a map-based tree loses them.
// Freeing a deep tree element by element would recurse once per level, so a
// value hands its children to a work list and frees them one at a time.
struct JValue {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  JValue(Kind k = Null) : kind(k) {}
  JValue(JValue&&) noexcept = default;
  JValue& operator=(JValue&& o) noexcept {
    if (this != &o) {
      JValue old(std::move(*this));
      kind = o.kind;
      str = std::move(o.str);
      items = std::move(o.items);
      members = std::move(o.members);
    }
    return *this;
  }
  ~JValue() {
    if (items.empty() && members.empty()) return;
    std::vector<JValue> work;
    release(work);
    while (!work.empty()) {
      JValue last = std::move(work.back());
      work.pop_back();
      last.release(work);
    }
  }
  std::string str;
  std::vector<JValue> items;
  std::vector<std::pair<std::string, JValue>> members;

 private:
  void release(std::vector<JValue>& work) {
    for (auto& i : items) work.push_back(std::move(i));
    items.clear();
    for (auto& m : members) work.push_back(std::move(m.second));
    members.clear();
  }
};

// Deeper nesting makes the text invalid. No configuration comes near it;
// the limit keeps a hostile file from costing memory level by level.
constexpr size_t kMaxDepth = 10000;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JValue root;

  bool null() override { return put(JValue{}); }
  bool boolean(bool) override { return put(JValue{JValue::Bool}); }
  bool number_integer(number_integer_t) override { return put(JValue{JValue::Number}); }
  bool number_unsigned(number_unsigned_t) override { return put(JValue{JValue::Number}); }
  bool number_float(number_float_t, const string_t&) override { return put(JValue{JValue::Number}); }
  bool string(string_t& s) override {
    JValue v{JValue::String};
    v.str = s;
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JValue{JValue::Object}); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(k, JValue{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(JValue{JValue::Array}); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<JValue*> stack_;
  bool started_ = false;

  JValue* slot() {
    if (stack_.empty()) {
      started_ = true;
      return &root;
    }
    JValue* top = stack_.back();
    if (top->kind == JValue::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    return &top->members.back().second;
  }
  bool put(JValue v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(JValue v) {
    if (stack_.size() >= kMaxDepth) return false;
    JValue* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }
};

int hex4(std::string_view t, size_t i) {
  if (i + 4 > t.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = t[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isDigit(std::string_view t, size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; }

// Length of the number token at t[i] as the JSON grammar reads it, or 0 when
// the text there breaks the grammar (the parser then refuses it anyway).
size_t numberLength(std::string_view t, size_t i) {
  size_t k = i;
  if (t[k] == '-') ++k;
  if (!isDigit(t, k)) return 0;
  if (t[k] == '0') {
    ++k;
  } else {
    while (isDigit(t, k)) ++k;
  }
  if (k < t.size() && t[k] == '.') {
    ++k;
    if (!isDigit(t, k)) return 0;
    while (isDigit(t, k)) ++k;
  }
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    if (!isDigit(t, k)) return 0;
    while (isDigit(t, k)) ++k;
  }
  return k - i;
}

// Rewrites what the JSON library refuses although the reading rules take it,
// keeping every token where it was so that validity is otherwise unchanged:
// a number is only ever checked for being a number, so each becomes 0 (the
// library rejects one too large for a double, as 1e999, even under a key
// that is ignored); a surrogate escape without its partner becomes U+FFFD,
// like any other text that is not a character.
std::string easeForReader(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool inString = false;
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (!inString) {
      size_t n = (c == '-' || isDigit(t, i)) ? numberLength(t, i) : 0;
      if (n > 0) {
        out += '0';
        i += n;
        continue;
      }
      inString = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\' && i + 1 < t.size()) {
      int u = t[i + 1] == 'u' ? hex4(t, i + 2) : -1;
      if (u >= 0xD800 && u <= 0xDBFF) {
        int low = t.substr(i + 6, 2) == "\\u" ? hex4(t, i + 8) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(t.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
        continue;
      }
      if (u >= 0xDC00 && u <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      out.append(t.substr(i, 2));
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Finds which of the record's keys a member names: exact first, then ignoring case.
template <size_t N>
int matchKey(const std::string& k, const char* const (&keys)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (k == keys[i]) return static_cast<int>(i);
  for (size_t i = 0; i < N; ++i)
    if (unicodeFold(k) == unicodeFold(keys[i])) return static_cast<int>(i);
  return -1;
}

struct Invalid {};

void readString(const JValue& v, std::string& out) {
  if (v.kind == JValue::Null) return;
  if (v.kind != JValue::String) throw Invalid{};
  out = v.str;
}

void readStrings(const JValue& v, std::vector<std::string>& out) {
  if (v.kind == JValue::Null) {
    out.clear();
    return;
  }
  if (v.kind != JValue::Array) throw Invalid{};
  std::vector<std::string> list;
  for (const auto& item : v.items) {
    std::string s;
    readString(item, s);
    list.push_back(std::move(s));
  }
  out = std::move(list);
}

void readTarget(const JValue& v, Target& t) {
  if (v.kind == JValue::Null) return;
  if (v.kind != JValue::Object) throw Invalid{};
  static const char* const keys[] = {"id", "name", "url", "group"};
  for (const auto& [k, val] : v.members) {
    switch (matchKey(k, keys)) {
      case 0: readString(val, t.ID); break;
      case 1: readString(val, t.Name); break;
      case 2: readString(val, t.URL); break;
      case 3: readString(val, t.Group); break;
      default: break;
    }
  }
}

void readFilter(const JValue& v, KnownFilter& f) {
  if (v.kind == JValue::Null) return;
  if (v.kind != JValue::Object) throw Invalid{};
  static const char* const keys[] = {"match", "name"};
  for (const auto& [k, val] : v.members) {
    switch (matchKey(k, keys)) {
      case 0: readString(val, f.Match); break;
      case 1: readString(val, f.Name); break;
      default: break;
    }
  }
}

template <typename T, typename F>
void readList(const JValue& v, std::vector<T>& out, F readOne) {
  if (v.kind == JValue::Null) {
    out.clear();
    return;
  }
  if (v.kind != JValue::Array) throw Invalid{};
  std::vector<T> list;
  for (const auto& item : v.items) {
    T t;
    readOne(item, t);
    list.push_back(std::move(t));
  }
  out = std::move(list);
}

void readBandwidth(const JValue& v, BandwidthEndpoints& b) {
  if (v.kind == JValue::Null) return;
  if (v.kind != JValue::Object) throw Invalid{};
  static const char* const keys[] = {"ping", "down", "up"};
  for (const auto& [k, val] : v.members) {
    switch (matchKey(k, keys)) {
      case 0: readStrings(val, b.Ping); break;
      case 1: readStrings(val, b.Down); break;
      case 2: readStrings(val, b.Up); break;
      default: break;
    }
  }
}

void readConfig(const JValue& v, Config& c) {
  if (v.kind == JValue::Null) return;
  if (v.kind != JValue::Object) throw Invalid{};
  static const char* const keys[] = {"sites", "downloads", "bandwidth", "block_markers", "known_filters"};
  for (const auto& [k, val] : v.members) {
    switch (matchKey(k, keys)) {
      case 0: readList(val, c.Sites, readTarget); break;
      case 1: readList(val, c.Downloads, readTarget); break;
      case 2: readBandwidth(val, c.Bandwidth); break;
      case 3: readStrings(val, c.BlockMarkers); break;
      case 4: readList(val, c.KnownFilters, readFilter); break;
      default: break;
    }
  }
}

}  // namespace

std::optional<Config> parseConfig(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // Bad bytes can only stand inside strings in a valid text, where they read
  // as U+FFFD; anywhere else the replacement still fails the parse.
  std::string clean = easeForReader(utf8Sanitize(text));
  TreeBuilder tree;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(clean, &tree, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  Config c;
  try {
    readConfig(tree.root, c);
  } catch (const Invalid&) {
    return std::nullopt;
  }
  return c;
}

Config builtinConfig() {
  auto c = parseConfig(resources::builtin_targets);
  return c ? *c : Config{};
}

LoadedConfig loadConfig(const std::string& folder) {
  std::string bytes;
  const std::string path = platform::joinPath(folder, "targets.json");
  if (!platform::readFile(path, bytes)) return {builtinConfig(), "built-in"};
  // Any web page can make a browser save a file of this name into the
  // Downloads folder the program is run from; what it lists would then be
  // requested from the user's own network and shown as the program's own.
  if (platform::cameFromInternet(path)) {
    std::string line = "  ! targets.json came from the internet and was not used (";
    line += platform::internetMarkRemedy();
    line += ")\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return {builtinConfig(), "built-in"};
  }
  auto scratch = parseConfig(bytes);
  if (!scratch || scratch->Sites.empty()) {
    std::fputs("  ! targets.json is invalid - using the built-in list\n", stdout);
    std::fflush(stdout);
    return {builtinConfig(), "built-in"};
  }
  return {std::move(*scratch), "targets.json"};
}

}  // namespace quorvel
