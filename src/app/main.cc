#include <string>
#include <vector>

#include "app/run.h"
#include "netaccess/http.h"
#include "netaccess/resolver.h"

int main(int argc, char** argv) {
  // The libraries' global state is created here, before any thread.
  quorvel::httpGlobalInit();
  quorvel::resolverGlobalInit();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quorvel::runProgram("quorvel", args);
}
