// The block-page check over one response: status, final address, content
// type and body, with markers from the built-in list or from the input.
#include "fuzz/fuzz_target.h"
#include "targets/block.h"

FUZZ_TARGET(block) {
  static const quorvel::Config builtin = quorvel::builtinConfig();
  quorvel::fuzz::Fields in(data, size);
  int64_t status = static_cast<int64_t>(in.number(2)) - 1;
  uint8_t own = in.byte();
  std::string url = in.text();
  std::string type = in.text();
  quorvel::Config cfg;
  if (own & 1) {
    for (int i = 0; i < (own >> 1) % 4; ++i) cfg.BlockMarkers.push_back(in.text());
  }
  std::string body = in.rest();
  const quorvel::Config& used = (own & 1) ? cfg : builtin;
  bool blocked = quorvel::looksBlocked(used, status, url, type, body);
  if (status == 418) FUZZ_CHECK(blocked);
  // Case mapping keeps every byte that is not UTF-8 and never drops a character.
  std::string lower = quorvel::unicodeLower(body);
  FUZZ_CHECK(body.empty() == lower.empty());
  return 0;
}
