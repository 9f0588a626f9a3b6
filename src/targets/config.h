// The targets configuration: which websites, downloads and speed endpoints a
// run measures, the texts that mark a filter's block page and the known
// filtering services. Loaded once at start and only read afterwards, from
// several threads at once, without a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct Target {
  std::string ID;
  std::string Name;
  std::string URL;
  std::string Group;  // "il" or "world"; anything else counts in neither group
};

struct BandwidthEndpoints {
  std::vector<std::string> Ping;  // tried in order
  std::vector<std::string> Down;  // at most the first two are used
  std::vector<std::string> Up;    // only the first is used
};

struct KnownFilter {
  std::string Match;  // looked for, ignoring case, in a certificate issuer
  std::string Name;
};

struct Config {
  std::vector<Target> Sites;
  std::vector<Target> Downloads;
  BandwidthEndpoints Bandwidth;
  std::vector<std::string> BlockMarkers;
  std::vector<KnownFilter> KnownFilters;
};

// Decodes a targets text. Empty when the text is not one JSON value, starts
// with a byte-order mark, or gives a field a value of the wrong JSON type.
// Keys match exactly first, then ignoring letter case (Unicode simple case
// folding); unknown keys are ignored whatever they hold; a repeated key
// replaces the earlier value (objects merge key by key); null leaves a field
// as it is (a list becomes empty); bytes that are not UTF-8 inside strings,
// and surrogate escapes without their partner, read as U+FFFD. Nesting deeper
// than 10000 levels makes the text invalid.
std::optional<Config> parseConfig(std::string_view text);

// The list the program carries, used when no valid targets.json is present.
Config builtinConfig();

struct LoadedConfig {
  Config config;
  std::string source;  // "targets.json" or "built-in"
};

// Reads targets.json from the given folder only. An unreadable file gives the
// built-in list silently; an invalid one (or one without sites) prints the
// one warning line to standard output first, and so does one that the system
// marks as saved from the internet (platform/file_origin.h), with its own
// line saying how to use it anyway.
LoadedConfig loadConfig(const std::string& folder);

}  // namespace quorvel
