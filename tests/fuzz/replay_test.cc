// Every saved input of every fuzz target, replayed through its entry point:
// the seed corpus (tests/fuzz/corpus/<target>/) and each input that ever
// crashed a target or broke one of its checks (tests/fuzz/regressions/<target>/).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "fuzz/fuzz_target.h"
#include "quorvel_paths.h"

namespace quorvel::fuzz {

std::vector<Registered>& registry() {
  static std::vector<Registered> all;
  return all;
}

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(QUORVEL_SOURCE_DIR) / "tests" / "fuzz";

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const auto& r : registry()) names.push_back(r.name);
  return names;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, SavedInputs) {
  Entry entry = nullptr;
  for (const auto& r : registry())
    if (GetParam() == r.name) entry = r.entry;
  ASSERT_NE(entry, nullptr);
  int replayed = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    fs::path dir = kRoot / folder / GetParam();
    if (!fs::is_directory(dir)) continue;
    for (const auto& file : fs::directory_iterator(dir)) {
      if (!file.is_regular_file()) continue;
      std::ifstream f(file.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      try {
        entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } catch (const std::exception& e) {
        ADD_FAILURE() << file.path() << ": " << e.what();
      }
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no seed input for " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(targetNames()),
                         [](const auto& info) { return info.param; });

// A folder named after no target would never be replayed.
TEST(FuzzFolders, EachNamesATarget) {
  auto names = targetNames();
  std::set<std::string> known(names.begin(), names.end());
  EXPECT_EQ(known.size(), names.size()) << "two targets share a name";
  for (const char* folder : {"corpus", "regressions"}) {
    if (!fs::is_directory(kRoot / folder)) continue;
    for (const auto& d : fs::directory_iterator(kRoot / folder))
      EXPECT_TRUE(known.count(d.path().filename().string())) << d.path();
  }
}

}  // namespace
}  // namespace quorvel::fuzz
