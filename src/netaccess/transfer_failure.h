// How the transport words a transfer that failed: the error text a caller
// sees, and the kind of failure beside it, from which the record's label
// follows (shortErr). The text is worded so that the label read back from
// it alone is the kind's label too: records and tests that keep only the
// text get the same label.
#pragma once

#include <string>

#include "netaccess/http.h"

namespace quorvel {

struct Fault {
  std::string text;
  Failure kind = Failure::unknown;
};

// The error of a transfer libcurl ended with curlCode (a CURLcode). osErr is
// the system's error number libcurl saw (0 for none), detail libcurl's
// message, host the host (or host:port) as the text names it, alert the TLS
// alert the server sent (-1 for none).
Fault describeTransferFailure(int curlCode, long osErr, const std::string& detail, const std::string& host,
                              int alert);

}  // namespace quorvel
