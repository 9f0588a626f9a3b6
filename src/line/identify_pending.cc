// The line identification is not built yet: every field stays empty.
#include "line/identify.h"

namespace quorvel {

void identifyLine(const Context&, NetInfo&) {}

}  // namespace quorvel
