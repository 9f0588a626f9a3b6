#include <string>
#include <vector>

#include "app/run.h"
#include "netaccess/http.h"
#include "netaccess/resolver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // The libraries' global state is created here, before any thread.
  quorvel::httpGlobalInit();
  quorvel::resolverGlobalInit();
  quorvel::platform::prepareConsole();
  return quorvel::runProgram("quorvel", quorvel::platform::arguments(argc, argv));
}
