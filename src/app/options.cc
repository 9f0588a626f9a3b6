// Hand-written: the accepted syntax (single-dash long names, switches taking
// =true/=false, stop at the first non-option) is fixed, and no common C++
// parser speaks exactly that.
#include "app/options.h"

#include <algorithm>

namespace quorvel {

namespace {

// One row per option. isSwitch decides which member pointer parseOptions follows, without a null
// check, so a switch must set flag and a text option must set text. def is only printed by
// usageText; the default in force is whatever the Options object already holds.
struct OptionDef {
  const char* name;
  bool isSwitch;
  const char* help;
  const char* def;
  bool Options::*flag;
  std::string Options::*text;
};

const OptionDef kOptions[] = {
    {"noopen", true, "do not open the report when done", "", &Options::noopen, nullptr},
    {"json", true, "also save the raw result as JSON", "", &Options::json, nullptr},
    {"out", false, "folder for the report (default: next to the program)", "", nullptr, &Options::out},
    {"dns", false, "comma separated DNS servers to use (set by the Android app)", "", nullptr, &Options::dns},
    {"cafile", false, "PEM file with the trusted certificates (set by the Android app)", "", nullptr,
     &Options::cafile},
    {"link", false, "active link type known to the caller: wifi / ethernet / cellular", "", nullptr,
     &Options::link},
    {"carrier", false, "mobile carrier name known to the caller", "", nullptr, &Options::carrier},
    {"mode", false, "result mode label: exe / android", "exe", nullptr, &Options::mode},
    {"history", true, "keep a history of the tests on this computer and show it in the report", "true",
     &Options::history, nullptr},
};

// Accepts just these spellings, so "yes" or "tRUE" is refused. On refusal out keeps its value.
bool parseBool(const std::string& v, bool& out) {
  static const char* const yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto* y : yes)
    if (v == y) return out = true, true;
  for (auto* n : no)
    if (v == n) return out = false, true;
  return false;
}

}  // namespace

// Works from left to right and writes into opts as it goes, so a repeated option keeps its last
// value, and an error leaves the earlier ones already set.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& opts) {
  auto error = [](std::string msg) { return ParseOutcome{ParseOutcome::Error, std::move(msg), ""}; };
  // The switch just before the leftover word, if any: its name makes the hint exact.
  std::string lastSwitch = "flag";
  // Warns only when a word really stands at that position, so a closing "--" with nothing after it
  // ends quietly. For "-json false" the hint reads -json=false.
  auto leftover = [&](size_t at) {
    ParseOutcome out;
    if (at < args.size())
      out.warning = "warning: ignoring \"" + args[at] + "\" and what follows it (options end there); to turn a switch off write -" +
                    lastSwitch + "=false";
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') return leftover(i);  // first non-option ("-" alone included)
    // One dash and two mean the same, so "-out" and "--out" are equal; a third is refused below as
    // bad syntax.
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) return leftover(i + 1);  // "--"
    std::string body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return error("bad flag syntax: " + a);
    std::string name = body, value;
    bool hasValue = false;
    // Splits at the first equals sign, so "-out=a=b" gives the value "a=b". hasValue tells
    // "-out=", an empty value, from "-out", which takes the next argument.
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    const OptionDef* def = nullptr;
    for (const auto& d : kOptions)
      if (name == d.name) def = &d;
    if (!def) {
      if (name == "h" || name == "help") return ParseOutcome{ParseOutcome::Help, "", ""};
      return error("flag provided but not defined: -" + name);
    }
    if (def->isSwitch) {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return error("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      opts.*(def->flag) = b;
      // A switch that already carries its value does not need the hint, so the general word comes
      // back.
      lastSwitch = hasValue ? "flag" : name;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return error("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like: "-out -json" sets out to "-json".
      // Moving i on keeps it from being read again as an option.
      value = args[++i];
    }
    opts.*(def->text) = value;
    lastSwitch = "flag";
  }
  return {};
}

std::string usageText(const std::string& program) {
  std::vector<const OptionDef*> sorted;
  for (const auto& d : kOptions) sorted.push_back(&d);
  // Sorts by name, so the order of the table's rows does not show in the help. Making a
  // std::string compares the text rather than the pointers.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return std::string(a->name) < b->name; });
  std::string s = "Usage of " + program + ":\n";
  for (auto* d : sorted) {
    s += "  -";
    s += d->name;
    if (!d->isSwitch) s += " string";
    s += "\n    \t";
    s += d->help;
    // A text's default is quoted, a switch's is not.
    if (d->def[0] && d->isSwitch) s += std::string(" (default ") + d->def + ")";
    else if (d->def[0]) s += std::string(" (default \"") + d->def + "\")";
    s += "\n";
  }
  return s;
}

}  // namespace quorvel
