// The Zone.Identifier stream as Windows' browsers leave it, written here by
// the same calls and read back through the platform layer.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_origin.h"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// False when the file system keeps no named streams.
bool writeStream(const fs::path& file, const std::string& text) {
  std::wstring name = file.wstring() + L":Zone.Identifier";
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == text.size();
}

TEST(FileOriginWin, TheStreamsZoneDecides) {
  fs::path dir = fs::temp_directory_path() / ("qv-origin-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  fs::path file = dir / "targets.json";
  std::ofstream(file) << "{}";
  EXPECT_FALSE(cameFromInternet(file.string()));
  struct Case {
    const char* zone;
    bool internet;
  } cases[] = {{"3", true}, {"4", true}, {"2", false}, {"0", false}};
  for (const auto& c : cases) {
    if (!writeStream(file, std::string("[ZoneTransfer]\r\nZoneId=") + c.zone + "\r\nHostUrl=https://example.test/\r\n")) {
      fs::remove_all(dir);
      GTEST_SKIP() << "this file system keeps no named streams";
    }
    EXPECT_EQ(cameFromInternet(file.string()), c.internet) << c.zone;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::platform
