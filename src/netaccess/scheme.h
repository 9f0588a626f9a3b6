// Which addresses the program requests: http and https only. The rule is
// asked of a request's own URL and of every redirect's target before anything
// is sent, so it holds whatever protocols the libcurl at hand was built with;
// libcurl is told the same list, as a second guard behind it.
#pragma once

#include <string_view>

#include "result/ascii.h"

namespace quorvel {

// True when url begins with the scheme http or https, in any letter case,
// followed by ':'. A URL without a scheme (a relative reference) is never
// requested as it stands: a redirect's target is resolved against its hop's
// URL first.
inline bool speaksScheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  return asciiEqualsNoCase(scheme, "http") || asciiEqualsNoCase(scheme, "https");
}

}  // namespace quorvel
