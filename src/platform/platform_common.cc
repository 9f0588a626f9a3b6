#include "platform/platform.h"

namespace quorvel::platform {

namespace {
bool isSep(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}
}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
#ifdef _WIN32
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  std::string whole(dir);
  if (!whole.empty() && !isSep(whole.back())) whole += sep;
  whole += name;
  // Keep the root part (a leading separator, a drive letter or a UNC prefix)
  // and clean the rest element by element.
  std::string root;
  size_t i = 0;
#ifdef _WIN32
  if (whole.size() >= 2 && whole[1] == ':') {
    root = whole.substr(0, 2);
    i = 2;
  } else if (whole.size() >= 2 && isSep(whole[0]) && isSep(whole[1])) {
    root = "\\\\";
    i = 2;
  }
#endif
  bool absolute = i < whole.size() && isSep(whole[i]);
  if (absolute) {
    root += sep;
    while (i < whole.size() && isSep(whole[i])) ++i;
  }
  std::vector<std::string> parts;
  std::string cur;
  auto flush = [&]() {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back("..");
    } else {
      parts.push_back(cur);
    }
    cur.clear();
  };
  for (; i < whole.size(); ++i) {
    if (isSep(whole[i])) flush();
    else cur += whole[i];
  }
  flush();
  std::string out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace quorvel::platform
