#include <windows.h>

#include "platform/platform.h"

namespace quorvel::platform {

// Windows sizes its send backlog to the connection itself (ideal send
// backlog), so there is nothing to cap here.
void limitUnsentBytes(uintptr_t) {}

}  // namespace quorvel::platform

namespace quorvel::platform {

void prepareConsole() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace quorvel::platform
