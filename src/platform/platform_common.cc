#include "platform/platform.h"

#include <chrono>
#include <filesystem>
#include <system_error>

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

namespace {

namespace fs = std::filesystem;

// The library's own conversion between UTF-8 and the system's path form
// (UTF-16 on Windows), rather than the code page's.
fs::path pathOf(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string textOf(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace

bool makeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::path p = pathOf(path);
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec);
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(pathOf(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (it->is_regular_file(fileEc)) names.push_back(textOf(it->path().filename()));
  }
  return names;
}

std::optional<std::vector<std::string>> listFilesChecked(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(pathOf(dir), ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code fileEc;
    if (it->is_regular_file(fileEc)) names.push_back(textOf(it->path().filename()));
  }
  if (ec) return std::nullopt;
  return names;
}

std::optional<std::time_t> modifiedTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(pathOf(path), ec);
  if (ec) return std::nullopt;
  // Through the distance from now: not every standard library here has
  // clock_cast, and a second either way does not matter to its callers.
  auto sys = std::chrono::system_clock::now() +
             std::chrono::duration_cast<std::chrono::system_clock::duration>(t - fs::file_time_type::clock::now());
  return std::chrono::system_clock::to_time_t(sys);
}

bool removeFile(const std::string& path) {
  std::error_code ec;
  return fs::remove(pathOf(path), ec);
}

}  // namespace quorvel::platform
