// Addresses and address ranges as the registries write them: an IPv4 or
// IPv6 address as a number, and a block's range from "first - last" or from
// one or more "address/length" prefixes. Text only; no system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

__extension__ typedef unsigned __int128 IPValue;

// An address of one family as a number (IPv4 in the low 32 bits).
struct IPNumber {
  bool v6 = false;
  IPValue value = 0;
};

// Parses a dotted-quad IPv4 address or an IPv6 address (with "::" and an
// IPv4 tail allowed); surrounding blanks are not. None for anything else.
std::optional<IPNumber> parseIP(std::string_view text);

// A block of consecutive addresses of one family, first and last included.
struct IPRange {
  bool v6 = false;
  IPValue first = 0;
  IPValue last = 0;

  bool contains(const IPNumber& a) const { return a.v6 == v6 && a.value >= first && a.value <= last; }
  IPValue width() const { return last - first; }
};

// Parses "first - last" (blanks around the dash optional), "address/length",
// or several prefixes separated by commas (the span from the lowest to the
// highest address). None when any part fails or the families differ.
std::optional<IPRange> parseRange(std::string_view text);

}  // namespace quorvel
