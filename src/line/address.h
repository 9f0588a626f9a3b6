// The address task: the chain of public services that learns the line's
// address, AS number, provider and country (primary geolocation service,
// then the fallback while no AS number is known, then the CDN trace while
// no address is known), followed by the ranges and reverse name.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

// Each call of the chain has a deadline of its own: the primary service and
// the fallback, then the trace.
inline constexpr std::chrono::seconds kAddressLookupTimeout{5};
inline constexpr std::chrono::seconds kAddressTraceTimeout{4};

// The AS number a decoded JSON value holds: a number truncated towards zero;
// a string trimmed, upper-cased, one leading "AS" dropped, then its leading
// decimal digits; 0 for anything else, and for a number out of range.
int64_t asnNumber(const nlohmann::json& v);

// Whether an AS number and organisation name say "not known" rather than
// name a provider: an AS number in the private ranges (64512-65534,
// 4200000000-4294967294) or the organisation "Unknown" (any case).
bool unknownAS(int64_t asn, std::string_view org);

// Read a decoded answer of the primary geolocation service / of the fallback
// into the record; false (and the record untouched) when the answer names no
// address (the fallback also needs its "connection" object). A primary
// answer whose AS is unknown (above) keeps its address and country but
// leaves ASN 0 and Org empty, so the fallback is asked.
bool readGeo(const nlohmann::json& answer, NetInfo& net);
bool readFallback(const nlohmann::json& answer, NetInfo& net);

// Applies a trace answer (name=value lines) to the record: every "ip=" line
// sets IP and Source (the last wins), the first non-empty "loc=" line sets
// Country while it is empty.
void applyTrace(std::string_view text, NetInfo& net);

// The first half of the address task; fills IP, ASN, Org, Country, Source.
void addressChain(const Context& ctx, NetInfo& net);

}  // namespace quorvel
