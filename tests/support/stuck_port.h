// A loopback port whose listener never accepts and whose queue is full, so
// a new TCP connection attempt to it hangs (its SYN is dropped) until the
// client gives up: what a silent host looks like from here.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::test {

class StuckPort {
 public:
  StuckPort();  // throws std::runtime_error when the port cannot be set up
  ~StuckPort();
  StuckPort(const StuckPort&) = delete;
  StuckPort& operator=(const StuckPort&) = delete;
  int port() const { return port_; }

 private:
  uintptr_t listener_ = ~uintptr_t{0};
  std::vector<uintptr_t> fillers_;
  int port_ = 0;
};

}  // namespace quorvel::test
