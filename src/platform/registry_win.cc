#include "platform/registry.h"

namespace quorvel::platform {

CommandResult queryInternetSettings(const std::string& valueName) {
  // reg answers in a fraction of a second; a hung one must not hold up the run.
  return runCommand({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "/v",
                     valueName},
                    std::chrono::seconds(5));
}

}  // namespace quorvel::platform
