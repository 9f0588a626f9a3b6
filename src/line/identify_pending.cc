// Stand-in used only while the line identification is not linked in.
#include "line/identify.h"

namespace quorvel {

__attribute__((weak)) void identifyLine(const Context&, NetInfo&) {}

}  // namespace quorvel
