// The Windows operating-system layer with the names Israeli users have:
// Hebrew letters and spaces in folders, files, arguments and variables.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/history.h"
#include "netaccess/proxy.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace quorvel::platform {
namespace {

// The first call only measures and the second fills the buffer. The length is passed explicitly,
// so no terminator ends up in the result, and an empty string stays empty.
std::wstring W(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool isAscii(const std::string& s) {
  // With a signed char, bytes from 0x80 up would be negative and the comparison would never catch
  // them.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Gives files and folders alike, without the two dot entries. A folder that cannot be opened looks
// the same as an empty one.
std::vector<std::wstring> listDir(const std::string& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((W(dir) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(n);
  } while (FindNextFileW(h, &fd));
  // A search left open would hold on to the folder and get in the way of its removal in TearDown.
  FindClose(h);
  return names;
}

// The path is both the reference for programDir and the program that the child process tests start
// again. The length returned leaves out the terminator, so the converted string has none either.
std::string selfPath() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), s.data(), len, nullptr, nullptr);
  return s;
}

// A scratch folder named in Hebrew with spaces, removed with its files.
class HebrewFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and tick count together keep runs apart. The path is kept as UTF-8 and goes
    // through W for each direct Windows call.
    dir_ = joinPath(tempDir(), "בדיקת quorvel " + std::to_string(GetCurrentProcessId()) + " " +
                                   std::to_string(GetTickCount64()));
    ASSERT_TRUE(CreateDirectoryW(W(dir_).c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override {
    for (const auto& n : listDir(dir_)) {
      std::wstring p = W(dir_) + L"\\" + n;
      // Deleting fails on a folder, which is then removed as one, but only if it is empty. A test
      // that nests deeper has to clear the inner levels itself.
      if (!DeleteFileW(p.c_str())) RemoveDirectoryW(p.c_str());
    }
    RemoveDirectoryW(W(dir_).c_str());
  }
  std::string dir_;
};

TEST_F(HebrewFolder, WritesReplacesAndReadsBack) {
  std::string path = joinPath(dir_, "דוח בדיקה.html");
  std::string err;
  ASSERT_TRUE(writeFileAtomic(path, "first", err)) << err;
  std::string got;
  ASSERT_TRUE(readFile(path, got));
  EXPECT_EQ(got, "first");
  // Three MiB and seven bytes is not a whole number of blocks, and the zero byte put in next shows
  // that the content goes by length, not up to a terminator.
  std::string big(3 * 1024 * 1024 + 7, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(writeFileAtomic(path, big, err)) << err;
  ASSERT_TRUE(readFile(path, got));
  EXPECT_EQ(got, big);
  // Only the target remains: the temporary file was renamed over it.
  auto names = listDir(dir_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], W("דוח בדיקה.html"));
}

TEST_F(HebrewFolder, EmptyFileIsWrittenAndRead) {
  std::string path = joinPath(dir_, "ריק");
  std::string err;
  ASSERT_TRUE(writeFileAtomic(path, "", err)) << err;
  // A successful read must replace what the string held, even when the file has nothing to give.
  std::string got = "stale";
  ASSERT_TRUE(readFile(path, got));
  EXPECT_EQ(got, "");
}

TEST_F(HebrewFolder, MissingFolderFailsWithAsciiSystemText) {
  std::string path = joinPath(dir_, "אין כזה\\דוח.html");
  std::string err;
  EXPECT_FALSE(writeFileAtomic(path, "x", err));
  ASSERT_FALSE(err.empty());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind("open ", 0), 0u) << err;
  // The path may be Hebrew; the system's explanation after it must not be.
  EXPECT_TRUE(isAscii(err.substr(err.rfind(": ") + 2))) << err;
}

TEST_F(HebrewFolder, TargetThatIsAFolderFailsAndLeavesNoTemporaryFile) {
  std::string path = joinPath(dir_, "תיקייה");
  ASSERT_TRUE(CreateDirectoryW(W(path).c_str(), nullptr));
  std::string err;
  EXPECT_FALSE(writeFileAtomic(path, "x", err));
  EXPECT_FALSE(err.empty());
  // The one entry is the folder in the target's place; a temporary file left behind would make it
  // two.
  EXPECT_EQ(listDir(dir_).size(), 1u);
}

TEST_F(HebrewFolder, ReadRefusesMissingFilesAndFolders) {
  std::string got = "kept";
  EXPECT_FALSE(readFile(joinPath(dir_, "חסר.txt"), got));
  EXPECT_FALSE(readFile(dir_, got));
  // A failed read leaves the caller's string as it was.
  EXPECT_EQ(got, "kept");
}

TEST(PlatformWin, ProgramDirHoldsTheRunningProgram) {
  std::string dir = programDir();
  ASSERT_FALSE(dir.empty());
  std::string self = selfPath();
  EXPECT_EQ(self.rfind(dir, 0), 0u) << dir << " vs " << self;
  // The prefix alone would let "C:\app" pass for "C:\apple\x.exe", so a separator must come next,
  // unless the folder itself ends in one, as a drive's root does.
  EXPECT_TRUE(self[dir.size()] == '\\' || dir.back() == '\\') << self;
}

TEST(PlatformWin, TempDirIsAFolderWithoutTrailingSeparator) {
  std::string t = tempDir();
  ASSERT_FALSE(t.empty());
  DWORD a = GetFileAttributesW(W(t).c_str());
  // The invalid value has every bit set, so without this check the directory test below would pass
  // for a missing path.
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << t;
  EXPECT_TRUE(a & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_NE(t.back(), '\\');
}

TEST(PlatformWin, HostNameAndCurrentDir) {
  EXPECT_FALSE(hostName().empty());
  EXPECT_NE(GetFileAttributesW(W(currentDir()).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(PlatformWin, EnvironmentIsReadWide) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"QV_TEST_HEBREW", W("שלום עולם").c_str()));
  EXPECT_EQ(getEnv("QV_TEST_HEBREW"), "שלום עולם");
  // A null value deletes the variable, and getEnv gives an empty string for it.
  SetEnvironmentVariableW(L"QV_TEST_HEBREW", nullptr);
  EXPECT_EQ(getEnv("QV_TEST_HEBREW"), "");
}

TEST(PlatformWin, LocalTimeAndOffsetAgree) {
  std::time_t now = std::time(nullptr);
  LocalTime lt = localTime(now);
  // _mkgmtime may rewrite the structure it is given, so it works on a copy.
  std::tm copy = lt.tm;
  // Local time read as if it were UTC is ahead by the offset: 14:05 at +02:00 minus 7200 seconds
  // is 12:05 UTC, the time put in.
  EXPECT_EQ(_mkgmtime(&copy) - lt.offsetSeconds, now);
  // tm_year counts from 1900, so 120 is 2020.
  EXPECT_GE(lt.tm.tm_year, 120);
  EXPECT_LE(std::labs(lt.offsetSeconds), 14L * 3600);
  EXPECT_EQ(lt.offsetSeconds % 60, 0);
}

TEST(RunCommand, CapturesOutputAndExitCode) {
  CommandResult r = runCommand({"cmd", "/c", "echo hello"}, std::chrono::seconds(30));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("hello"), std::string::npos) << r.output;
  r = runCommand({"cmd", "/c", "exit 3"}, std::chrono::seconds(30));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
}

TEST(RunCommand, MissingProgramIsNotStarted) {
  CommandResult r = runCommand({"quorvel-no-such-program"}, std::chrono::seconds(5));
  EXPECT_FALSE(r.started);
  // An empty command has no program to name and must be reported the same way.
  r = runCommand({}, std::chrono::seconds(5));
  EXPECT_FALSE(r.started);
}

// The children below are this test program started again with one of these
// variables; without it they pass at once.
TEST(PlatformWinChild, SleepsWhenAsked) {
  if (getEnv("QV_CHILD_SLEEP").empty()) return;
  // A minute outlasts both the parent's timeout of 3 seconds and its limit of 30, so a child that
  // is not killed shows up as a failure.
  Sleep(60000);
}

// Sends the arguments back as hex, each after a colon, so Hebrew bytes, quotes and line ends
// cannot be altered or misread on the way. An empty argument is a colon with nothing after it.
TEST(PlatformWinChild, PrintsArgumentsWhenAsked) {
  if (getEnv("QV_CHILD_ARGS").empty()) return;
  std::string line = "ARGS";
  // Nothing is passed in, so the list has to come from the process itself.
  for (const auto& a : arguments(0, nullptr)) {
    line += ':';
    for (unsigned char c : a) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      line += hex;
    }
  }
  // The leading newline puts ARGS at the start of a line, where the parent looks for it among the
  // test framework's own output.
  std::printf("\n%s\n", line.c_str());
  std::fflush(stdout);
}

TEST(RunCommand, TimeoutKillsTheChild) {
  // The child inherits this environment, so the variable is set before the start and cleared right
  // after, or children started later would sleep too.
  SetEnvironmentVariableW(L"QV_CHILD_SLEEP", L"1");
  auto t0 = std::chrono::steady_clock::now();
  CommandResult r = runCommand({selfPath(), "--gtest_filter=PlatformWinChild.SleepsWhenAsked"},
                               std::chrono::milliseconds(3000));
  auto took = std::chrono::steady_clock::now() - t0;
  SetEnvironmentVariableW(L"QV_CHILD_SLEEP", nullptr);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, -1);
  // The limit lies between the 3 second timeout and the child's 60 second sleep, with room for a
  // slow start.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(RunCommand, ArgumentsCrossUnchanged) {
  // Windows hands a program one command line, so each argument must survive quoting and splitting
  // again. Empty strings vanish without quotes, and a backslash at the end would escape the
  // closing quote.
  const std::vector<std::string> tricky = {"דוח בדיקה", "plain", "", "a\"b", "trailing\\", "C:\\תיקייה עם רווח\\",
                                           "x \\\"y\\\" z"};
  std::vector<std::string> argv = {selfPath(), "--gtest_filter=PlatformWinChild.PrintsArgumentsWhenAsked"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  SetEnvironmentVariableW(L"QV_CHILD_ARGS", L"1");
  CommandResult r = runCommand(argv, std::chrono::seconds(60));
  SetEnvironmentVariableW(L"QV_CHILD_ARGS", nullptr);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  auto at = r.output.find("\nARGS");
  ASSERT_NE(at, std::string::npos) << r.output;
  std::string line = r.output.substr(at + 1, r.output.find('\n', at + 1) - at - 1);
  // The C runtime writes a line end as two characters on Windows, so a carriage return can remain
  // after the last argument.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> got;
  size_t pos = line.find(':');
  // Each piece runs from one colon to the next, so "ARGS:61::62" gives "a", an empty string and
  // "b".
  while (pos != std::string::npos) {
    size_t next = line.find(':', pos + 1);
    std::string hex = line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    got.push_back(s);
    pos = next;
  }
  // The filter option comes back first, so there is one more than in the list and the comparison
  // starts at index 1. The program's own name is not among them.
  ASSERT_EQ(got.size(), tricky.size() + 1) << line;
  for (size_t i = 0; i < tricky.size(); ++i) EXPECT_EQ(got[i + 1], tricky[i]);
}

TEST(Registry, ReadsAValueAndReportsAMissingOne) {
  // This is the current user's real key, so the value has a name of its own and is deleted again
  // below.
  const char* key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  CommandResult add = runCommand({"reg", "add", key, "/v", "QuorvelTestValue", "/t", "REG_DWORD", "/d", "1", "/f"},
                                 std::chrono::seconds(30));
  ASSERT_TRUE(add.started);
  ASSERT_EQ(add.exitCode, 0) << add.output;
  CommandResult r = queryInternetSettings("QuorvelTestValue");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  // A DWORD comes back as the text the reg tool prints, in hex.
  EXPECT_EQ(regValue("QuorvelTestValue"), "0x1") << r.output;
  runCommand({"reg", "delete", key, "/v", "QuorvelTestValue", "/f"}, std::chrono::seconds(30));
  r = queryInternetSettings("QuorvelTestValue");
  EXPECT_TRUE(r.started);
  // The query did run but found nothing, which the exit code tells apart from a tool that could
  // not be started.
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(regValue("QuorvelTestValue"), "");
}

// The history lives in the user's local application-data folder, which may
// well have Hebrew in its path (the user's name).
TEST_F(HebrewFolder, HistoryLivesInTheLocalApplicationDataFolder) {
  std::string saved = getEnv("LOCALAPPDATA");
  ASSERT_EQ(setenv("LOCALAPPDATA", dir_.c_str(), 1), 0);
  EXPECT_EQ(userStateDir(), dir_);
  std::string hist = historyDir();
  EXPECT_EQ(hist, dir_ + "\\quorvel");
  // Pads the minute to two digits, so 2 gives 14:02:09.
  auto started = [](int i) { return "2025-03-02T14:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":09+02:00"; };
  // Of 22 entries a second apart, the 20 newest are to remain: 0 and 1 drop out, and the oldest
  // record read back is number 2.
  for (int i = 0; i < 22; ++i)
    ASSERT_TRUE(addToHistory(hist, 1740917109 + i, "{\"version\":\"1.3.0\",\"started\":\"" + started(i) + "\"}",
                             1900000000))
        << i;
  // The key is created once, beside the entries.
  std::string key = historyLineKey(hist);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(historyLineKey(hist), key);
  auto names = listFiles(hist);
  // The 20 records and the key's file.
  EXPECT_EQ(names.size(), 21u);
  auto records = readHistory(hist, 1900000000, key);
  ASSERT_EQ(records.size(), 20u);
  // Reading adds the empty sites and downloads lists, which the stored text did not have.
  EXPECT_EQ(records.front(), "{\"version\":\"1.3.0\",\"started\":\"" + started(2) + "\",\"sites\":[],\"downloads\":[]}");
  EXPECT_EQ(records.back(), "{\"version\":\"1.3.0\",\"started\":\"" + started(21) + "\",\"sites\":[],\"downloads\":[]}");
  // The name is claimed by CREATE_NEW: a file already there is not replaced.
  std::string err;
  ASSERT_TRUE(writeFileAtomic(joinPath(hist, "taken.json"), "mine", err)) << err;
  EXPECT_EQ(createPrivateFile(joinPath(hist, "taken.json"), "theirs"), CreateOutcome::Exists);
  std::string text;
  ASSERT_TRUE(readFile(joinPath(hist, "taken.json"), text));
  EXPECT_EQ(text, "mine");
  // Listed anew because taken.json has been added. The folder must be emptied here, since TearDown
  // cannot remove a subfolder with files in it.
  names = listFiles(hist);
  for (const auto& n : names) EXPECT_TRUE(removeFile(joinPath(hist, n))) << n;
  EXPECT_TRUE(listFiles(hist).empty());
  RemoveDirectoryW(W(hist).c_str());

  // Without the variable, the system's known folder.
  ASSERT_EQ(unsetenv("LOCALAPPDATA"), 0);
  std::string known = userStateDir();
  // Put back before the checks, because a failing ASSERT leaves the test at once.
  if (!saved.empty()) setenv("LOCALAPPDATA", saved.c_str(), 1);
  ASSERT_FALSE(known.empty());
  DWORD attrs = GetFileAttributesW(W(known).c_str());
  EXPECT_NE(attrs, INVALID_FILE_ATTRIBUTES) << known;
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY) << known;
  // "\AppData\Local" has 14 characters. A shorter path is compared whole, as the subtraction would
  // wrap around.
  std::string tail = known.size() >= 14 ? known.substr(known.size() - 14) : known;
  EXPECT_EQ(CompareStringOrdinal(W(tail).c_str(), -1, L"\\AppData\\Local", -1, TRUE), CSTR_EQUAL) << known;
}

TEST_F(HebrewFolder, SmallFilesAreReadWithinTheirBound) {
  std::string path = joinPath(dir_, "רשומה.json");
  std::string err;
  ASSERT_TRUE(writeFileAtomic(path, std::string(1000, 'x'), err)) << err;
  std::string got;
  // The bound is inclusive: 1000 bytes fit into 1000, while with 999 the read is refused rather
  // than cut short.
  EXPECT_TRUE(readSmallFile(path, 1000, got));
  EXPECT_EQ(got.size(), 1000u);
  EXPECT_FALSE(readSmallFile(path, 999, got));
  EXPECT_FALSE(readSmallFile(dir_, 1000, got));
  ASSERT_TRUE(makeDirs(joinPath(dir_, "א\\ב\\ג")));
  // A folder that already exists counts as success.
  EXPECT_TRUE(makeDirs(joinPath(dir_, "א\\ב")));
  EXPECT_FALSE(makeDirs(path)) << "a file is in the way";
  auto names = listFiles(dir_);
  ASSERT_EQ(names.size(), 1u) << "folders are not files";
  EXPECT_EQ(names[0], "רשומה.json");
  // The innermost goes first, since only an empty folder can be removed; the outermost is left to
  // TearDown.
  RemoveDirectoryW(W(joinPath(dir_, "א\\ב\\ג")).c_str());
  RemoveDirectoryW(W(joinPath(dir_, "א\\ב")).c_str());
}

}  // namespace
}  // namespace quorvel::platform
