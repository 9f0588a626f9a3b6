// The record's JSON text. The report page and the mobile app read it, and it
// is embedded raw inside a <script> element, so its bytes are fixed: key order,
// number forms and escapes never change.
#pragma once

#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvel {

std::string toJSON(const Result& r);

// Building blocks, exposed for the tests and for the report tools.
void appendJSONString(std::string& out, std::string_view text);
void appendJSONNumber(std::string& out, double value);

}  // namespace quorvel
