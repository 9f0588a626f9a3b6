#include "app/report_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "result/json_writer.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class ReportFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qv-report-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "prog");
    fs::create_directories(root / "tmp");
    record.Version = "1.3.0";
    record.Mode = "exe";
    SiteResult s;
    s.Name = "</script><script>alert(1)</script>";
    s.Err = "a < b && c > d";
    record.Sites.push_back(s);
  }
  void TearDown() override {
    chmod((root / "prog").c_str(), 0755);
    fs::remove_all(root);
  }
  fs::path root;
  Result record;
  const std::time_t start = 1740917109;
};

TEST_F(ReportFilesTest, PageBesideTheProgramHoldsTheRecordOnce) {
  SavedReport s = saveReport(record, start, (root / "prog").string(), "", true, (root / "tmp").string());
  ASSERT_TRUE(s.ok) << s.err;
  std::string base = reportBaseName(start);
  EXPECT_EQ(s.pagePath, (root / "prog" / (base + ".html")).string());
  std::string page = slurp(s.pagePath);
  std::string json = toJSON(record);
  EXPECT_EQ(count(page, "\"__RESULT_JSON__\""), 0u);
  EXPECT_EQ(count(page, json), 1u);
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
  // Everything but the record is the template, byte for byte.
  std::string tmpl(reportTemplate());
  // The history element of a page without history holds an empty list.
  EXPECT_EQ(page.size(), tmpl.size() - 17 + json.size() - 16 + 2);
  EXPECT_EQ(page, fillTemplate(tmpl, json));
  // The record cannot end the script element early.
  EXPECT_EQ(count(page, "</script><script>alert"), 0u);
  EXPECT_EQ(slurp(s.jsonPath), json);
  EXPECT_EQ(s.jsonPath, (root / "prog" / (base + ".json")).string());
  struct stat st {};
  ASSERT_EQ(stat(s.pagePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ReportFilesTest, MissingOutFolderFallsBackToTempWithTheJSON) {
  SavedReport s = saveReport(record, start, (root / "prog").string(), (root / "nope").string(), true,
                             (root / "tmp").string());
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(fs::path(s.pagePath).parent_path(), root / "tmp");
  EXPECT_EQ(fs::path(s.jsonPath).parent_path(), root / "tmp");
  EXPECT_FALSE(fs::exists(root / "nope"));
}

TEST_F(ReportFilesTest, UnwritableProgramFolderFallsBackToTemp) {
  if (geteuid() == 0) {
    // Root writes anywhere; a file in the folder's place refuses it instead.
    fs::remove_all(root / "prog");
    std::ofstream(root / "prog") << "x";
  } else {
    chmod((root / "prog").c_str(), 0555);
  }
  SavedReport s = saveReport(record, start, (root / "prog").string(), "", false, (root / "tmp").string());
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(fs::path(s.pagePath).parent_path(), root / "tmp");
  EXPECT_EQ(s.jsonPath, "");
}

TEST_F(ReportFilesTest, NowhereToWriteIsAFailureWithTheSystemText) {
  SavedReport s = saveReport(record, start, (root / "prog").string(), (root / "nope").string(), true,
                             (root / "nope2").string());
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.err.find("No such file or directory"), std::string::npos) << s.err;
}

TEST_F(ReportFilesTest, ALaterRunReplacesTheFileAndALinkIsNotFollowed) {
  std::string base = reportBaseName(start);
  fs::path target = root / "prog" / (base + ".html");
  fs::path victim = root / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, target);
  SavedReport s = saveReport(record, start, (root / "prog").string(), "", false, (root / "tmp").string());
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(target));
  SavedReport again = saveReport(record, start, (root / "prog").string(), "", false, (root / "tmp").string());
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.pagePath, s.pagePath);
  // No temporary files are left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(root / "prog")) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(ReportFilesTest, FinishRunLinesPausesAndExitCodes) {
  std::vector<int> sleeps;
  std::vector<std::string> opened;
  auto sleeper = [&](int s) { sleeps.push_back(s); };
  auto opener = [&](const std::string& p) { opened.push_back(p); };

  ::testing::internal::CaptureStdout();
  int rc = finishRun(record, start, (root / "prog").string(), ReportOptions{"", false, true, ""}, sleeper, opener);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "Report saved: " + (root / "prog" / (reportBaseName(start) + ".html")).string() + "\n");
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(opened.empty());

  ::testing::internal::CaptureStdout();
  rc = finishRun(record, start, (root / "prog").string(), ReportOptions{}, sleeper, opener);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("\nOpening the report with the score...\n"), std::string::npos);
  EXPECT_EQ(sleeps, std::vector<int>{6});
  ASSERT_EQ(opened.size(), 1u);

  sleeps.clear();
  ::testing::internal::CaptureStdout();
  setenv("TMPDIR", (root / "nope2").c_str(), 1);
  rc = finishRun(record, start, (root / "prog").string(), ReportOptions{(root / "nope").string(), true, false, ""},
                 sleeper, opener);
  unsetenv("TMPDIR");
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out.rfind("Could not save the report: ", 0), 0u) << out;
  EXPECT_EQ(sleeps, std::vector<int>{15});
}

}  // namespace
}  // namespace quorvel
