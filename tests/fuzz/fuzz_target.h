// One entry point per reader of outside bytes. Built two ways: as a libFuzzer
// program of its own (QUORVEL_FUZZ, one target per program, the entry point
// named as libFuzzer wants it), and inside the test program, where every
// entry point registers under its target's name so that the saved inputs of
// tests/fuzz/corpus and tests/fuzz/regressions replay on every test run.
//
// An entry point returns 0; a fault it finds either crashes (under the
// sanitizers) or fails a check (FUZZ_CHECK aborts with the broken condition).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

struct Registered {
  const char* name;
  Entry entry;
};
// Every entry point linked into the test program, in registration order.
std::vector<Registered>& registry();
inline bool registerTarget(const char* name, Entry entry) {
  registry().push_back({name, entry});
  return true;
}

// Cuts an input into fields: each field but the last is one length byte
// followed by that many bytes (shorter at the end of the input); the rest
// of the input is the last field. Mutations that flip a length byte still
// leave every later field well formed.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), left_(size) {}
  std::string text() {
    if (left_ == 0) return {};
    size_t n = static_cast<unsigned char>(*p_);
    ++p_, --left_;
    if (n > left_) n = left_;
    std::string s(p_, n);
    p_ += n, left_ -= n;
    return s;
  }
  uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return static_cast<uint8_t>(*p_++);
  }
  uint64_t number(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | byte();
    return v;
  }
  std::string rest() {
    std::string s(p_, left_);
    p_ += left_, left_ = 0;
    return s;
  }
  bool empty() const { return left_ == 0; }

 private:
  const char* p_;
  size_t left_;
};

// A broken check aborts a fuzzing program (libFuzzer saves the input) and
// throws inside the test program, whose replay names the input file.
[[noreturn]] inline void checkFailed(const char* cond, const char* file, int line) {
  std::string msg = std::string(file) + ":" + std::to_string(line) + ": check failed: " + cond;
#ifdef QUORVEL_FUZZ_PROGRAM
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::abort();
#else
  throw std::logic_error(msg);
#endif
}

}  // namespace quorvel::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::quorvel::fuzz::checkFailed(#cond, __FILE__, __LINE__))

#ifdef QUORVEL_FUZZ_PROGRAM
#define FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define FUZZ_TARGET(name)                                                                         \
  static int fuzz_##name(const uint8_t* data, size_t size);                                      \
  [[maybe_unused]] static const bool registered_##name = ::quorvel::fuzz::registerTarget(#name, \
                                                                                         fuzz_##name); \
  static int fuzz_##name(const uint8_t* data, size_t size)
#endif
