// The URL check of newRequest: targets, redirects and services all pass
// their addresses through it, and a request it lets through is sent.
#include "fuzz/fuzz_target.h"
#include "netaccess/http.h"

namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

FUZZ_TARGET(url) {
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string err;
  auto req = quorvel::newRequest(quorvel::Context::background(), "GET", url, nullptr, &err);
  if (!req) {
    FUZZ_CHECK(!err.empty());
    return 0;
  }
  // Only http and https go out, and what goes out is what the record names:
  // no zero byte for the transfer to stop at.
  FUZZ_CHECK(req->url.find('\0') == std::string::npos);
  std::string scheme = lowerAscii(req->url.substr(0, req->url.find(':')));
  FUZZ_CHECK(scheme == "http" || scheme == "https");
  return 0;
}
