#include <sys/xattr.h>

#include "platform/file_origin.h"

namespace quorvel::platform {

bool cameFromInternet(const std::string& path) {
  // Browsers on Linux record the address they saved a file from here; a file
  // system without user attributes gives ENOTSUP, which is no mark.
  char buf[1];
  ssize_t n = getxattr(path.c_str(), "user.xdg.origin.url", buf, 0);
  return n > 0;
}

std::string_view internetMarkRemedy() { return "remove its user.xdg.origin.url attribute to use it"; }

}  // namespace quorvel::platform
