// The JSON fetch every lookup of the line identification shares: its own
// deadline, gzip on, "Accept: application/json", at most 64 KiB of body
// unless the caller allows more.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "netaccess/context.h"

namespace quorvel {

// The body limit; a longer body is cut there (and then rarely decodes).
inline constexpr size_t kJSONBodyCap = 65536;

struct JSONResult {
  int status = 0;   // 0 when no response arrived
  std::string err;  // building, sending or decoding failed; "" otherwise
};

// Decodes a body into the caller's target; returns the decoding error, or "".
using JSONTarget = std::function<std::string(const std::string& body)>;

// GET url under a child of ctx that ends after timeout. The status is not
// judged here: each caller decides what it accepts. Without a target the
// body is read and dropped. Never throws.
// With direct set the request never goes through a proxy. At most bodyCap
// bytes of the body are read; a longer body is cut there.
JSONResult getJSON(const Context& ctx, const std::string& url, Clock::duration timeout,
                   const JSONTarget& target = nullptr, bool direct = false, size_t bodyCap = kJSONBodyCap);

// A target that wants a JSON object (the generic map): any other JSON value,
// or text that is not JSON, is a decoding error.
JSONTarget intoObject(nlohmann::json& out);

}  // namespace quorvel
