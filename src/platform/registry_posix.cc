#include "platform/registry.h"

namespace quorvel::platform {

// No registry here: the caller sees a command that could not be started.
CommandResult queryInternetSettings(const std::string&) { return {}; }

}  // namespace quorvel::platform
