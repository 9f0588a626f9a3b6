// The folders of src/ stand on floors, and an include may only point to a
// lower one: a folder that reached up (or across, to a folder of its own
// floor) would let two stages depend on each other through it. Read from the
// source tree, so the rule holds for code no test happens to compile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quorvel_paths.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Bottom up. result is the bottom of all: platform may take its ASCII text
// rules, which need nothing of the operating system.
const std::map<std::string, int> kFloor = {
    {"result", 0}, {"platform", 0}, {"targets", 1}, {"netaccess", 1}, {"sites", 2},
    {"line", 3},   {"speed", 3},    {"app", 4},     {"report", 4},
};

bool allowed(const std::string& from, const std::string& to, const std::string& header) {
  if (from == to) return true;
  if (from == "platform" && header == "result/ascii.h") return true;
  return kFloor.at(to) < kFloor.at(from);
}

TEST(Layers, IncludesPointOnlyToLowerFloors) {
  const fs::path src = fs::path(QUORVEL_SOURCE_DIR) / "src";
  std::vector<std::string> wrong;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    auto ext = entry.path().extension();
    if (ext != ".cc" && ext != ".h") continue;
    const std::string from = entry.path().lexically_relative(src).begin()->string();
    ASSERT_TRUE(kFloor.count(from)) << "a folder without a floor: " << from;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::string mark = "#include \"";
      if (line.rfind(mark, 0) != 0) continue;
      std::string header = line.substr(mark.size(), line.find('"', mark.size()) - mark.size());
      auto slash = header.find('/');
      if (slash == std::string::npos) continue;  // generated files of the build tree
      std::string to = header.substr(0, slash);
      if (!kFloor.count(to)) continue;
      if (!allowed(from, to, header)) wrong.push_back(entry.path().lexically_relative(src).string() + " -> " + header);
    }
  }
  EXPECT_GT(files, 100);
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel
