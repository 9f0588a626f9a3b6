// setenv and unsetenv for the Windows test build, where the C runtime has
// neither. Both the runtime's copy of the environment and the process's own
// (which platform::getEnv reads) are changed.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  auto wide = [](const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
  };
  if (_putenv_s(name, value) != 0) return -1;
  return SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) ? 0 : -1;
}

inline int unsetenv(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableA(name, nullptr);
  return 0;
}
