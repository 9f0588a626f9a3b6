// The Windows per-user Internet Settings key, read with the `reg` command.
// Elsewhere there is no such key and the query is never started.
#pragma once

#include <string>

#include "platform/platform.h"

namespace quorvel::platform {

// Runs: reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings" /v NAME
CommandResult queryInternetSettings(const std::string& valueName);

}  // namespace quorvel::platform
