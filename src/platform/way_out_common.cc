/*
 * Folds the interfaces into three flags, so the running hardware and the usable address may belong
 * to different entries; an empty list gives false.
 */
#include "platform/way_out.h"

namespace quorvel::platform {

bool linkFromInterfaces(const std::vector<InterfaceState>& interfaces) {
  bool anyHardware = false, hardwareRunning = false, addressed = false;
  for (const auto& i : interfaces) {
    anyHardware = anyHardware || i.hardware;
    hardwareRunning = hardwareRunning || (i.hardware && i.running);
    addressed = addressed || (i.running && i.addressed);
  }
  return addressed && (hardwareRunning || !anyHardware);
}

}  // namespace quorvel::platform
