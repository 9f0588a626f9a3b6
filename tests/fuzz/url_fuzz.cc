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
  // Only http and https go out. The transfer is given the text up to its
  // first zero byte, as the check was.
  std::string sent = req->url.substr(0, req->url.find('\0'));
  std::string scheme = lowerAscii(sent.substr(0, sent.find(':')));
  FUZZ_CHECK(scheme == "http" || scheme == "https");
  return 0;
}
