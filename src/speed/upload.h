// Stage 4: raw upload bandwidth: 3 POST streams of a repeated pseudo-random
// payload until a common stop instant 4.5 s after the start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netaccess/context.h"
#include "result/result.h"

namespace quorvel {

BWResult measureUp(const Context& ctx, const std::vector<std::string>& urls);

// The 32,768-byte payload from the linear congruential generator with this seed.
std::vector<char> uploadPayload(uint32_t seed);

// The rate reported from the reading between 1 s and the stop (m) and the
// whole-stage rate (o): o when 0.7 x m > o, else m.
double chooseUploadRate(double m, double o);

}  // namespace quorvel
