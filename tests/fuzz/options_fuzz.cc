// The option parser: arguments from the input, split at every zero byte.
#include "app/options.h"
#include "fuzz/fuzz_target.h"

FUZZ_TARGET(options) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size) args.push_back(cur);
  quorvel::Options opts;
  quorvel::ParseOutcome out = quorvel::parseOptions(args, opts);
  FUZZ_CHECK(out.kind == quorvel::ParseOutcome::Error ? !out.error.empty() : out.error.empty());
  // A switch never takes the next argument: only "-name" and "-name=..."
  // forms can turn one on.
  if (opts.json) {
    bool named = false;
    for (const auto& a : args)
      if (a.rfind("-json", 0) == 0 || a.rfind("--json", 0) == 0) named = true;
    FUZZ_CHECK(named);
  }
  return 0;
}
