#include "result/result.h"

#include <cmath>

namespace quorvel {

double roundTo(double value, int decimals) {
  double scale = decimals == 1 ? 10.0 : decimals == 2 ? 100.0 : std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round: halves away from zero
}

double msFromNanos(int64_t nanos) { return roundTo(static_cast<double>(nanos) / 1e6, 1); }

double secondsFromNanos(int64_t nanos) {
  return static_cast<double>(nanos / 1000000000) + static_cast<double>(nanos % 1000000000) / 1e9;
}

}  // namespace quorvel
