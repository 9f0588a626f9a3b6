#include "app/report_files.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/history.h"
#include "platform/platform.h"
#include "result/json_writer.h"

namespace quorvel {

namespace resources {
extern const std::string_view report_template;
}

namespace {
constexpr std::string_view kPlaceholder = "\"__RESULT_JSON__\"";
// The whole element is looked for, not the bare word, which the page's own
// script may well mention.
constexpr std::string_view kHistoryElement =
    "<script type=\"application/json\" id=\"qv-history\">__HISTORY_JSON__</script>";
constexpr std::string_view kHistoryPlaceholder = "__HISTORY_JSON__";
constexpr int kFailPauseSeconds = 15;
constexpr int kOpenPauseSeconds = 6;
}  // namespace

std::string_view reportTemplate() { return resources::report_template; }

std::string fillTemplate(std::string_view tmpl, std::string_view json, std::string_view history) {
  struct Slot {
    size_t at;
    size_t len;
    std::string_view text;
  };
  std::vector<Slot> slots;
  if (auto at = tmpl.find(kPlaceholder); at != std::string_view::npos) slots.push_back({at, kPlaceholder.size(), json});
  if (auto at = tmpl.find(kHistoryElement); at != std::string_view::npos)
    slots.push_back({at + kHistoryElement.find(kHistoryPlaceholder), kHistoryPlaceholder.size(), history});
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
  std::string page;
  page.reserve(tmpl.size() + json.size() + history.size());
  size_t from = 0;
  for (const auto& s : slots) {
    page.append(tmpl, from, s.at - from);
    page.append(s.text);
    from = s.at + s.len;
  }
  page.append(tmpl, from);
  return page;
}

std::string reportBaseName(std::time_t start) {
  platform::LocalTime lt = platform::localTime(start);
  char buf[64];
  std::snprintf(buf, sizeof buf, "Tarsik-Quorvel-%04d-%02d-%02d_%02d-%02d", lt.tm.tm_year + 1900, lt.tm.tm_mon + 1,
                lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min);
  return buf;
}

SavedReport saveReport(const Result& r, std::time_t start, const std::string& programDir, const std::string& outDir,
                       bool json, const std::string& tempDir, std::string_view history) {
  SavedReport s;
  std::string text = toJSON(r);
  std::string page = fillTemplate(reportTemplate(), text, history);
  std::string base = reportBaseName(start);
  std::string folder = outDir.empty() ? programDir : outDir;
  std::string path = platform::joinPath(folder, base + ".html");
  std::string err;
  if (!platform::writeFileAtomic(path, page, err)) {
    folder = tempDir;
    path = platform::joinPath(folder, base + ".html");
    if (!platform::writeFileAtomic(path, page, err)) {
      s.err = err;
      return s;
    }
  }
  s.ok = true;
  s.pagePath = path;
  s.json = text;
  if (json) {
    std::string jsonPath = platform::joinPath(folder, base + ".json");
    std::string ignored;
    if (platform::writeFileAtomic(jsonPath, text, ignored)) s.jsonPath = jsonPath;
  }
  return s;
}

int finishRun(const Result& r, std::time_t start, const std::string& programDir, const ReportOptions& opts,
              const std::function<void(int seconds)>& sleeper, const std::function<void(const std::string&)>& opener) {
  // Read before this run's record joins them: the page shows the earlier ones.
  std::string history = "[]";
  if (!opts.historyDir.empty()) {
    std::string key = historyLineKey(opts.historyDir);
    history = historyJSON(readHistory(opts.historyDir, std::time(nullptr), key),
                          lineTag(key, r.Net.ASN, r.Net.Country, r.Net.Local));
  }
  SavedReport s = saveReport(r, start, programDir, opts.out, opts.json, platform::tempDir(), history);
  if (!s.ok) {
    std::printf("Could not save the report: %s\n", s.err.c_str());
    std::fflush(stdout);
    sleeper(kFailPauseSeconds);
    return 1;
  }
  // Before the line that names the report, which a caller may take as the end.
  // A history that cannot be kept is no reason to trouble the user.
  if (!opts.historyDir.empty()) addToHistory(opts.historyDir, start, s.json, std::time(nullptr));
  std::printf("Report saved: %s\n", s.pagePath.c_str());
  std::fflush(stdout);
  if (opts.noopen) return 0;
  std::printf("Opening the report with the score...\n");
  std::fflush(stdout);
  opener(s.pagePath);
  sleeper(kOpenPauseSeconds);
  return 0;
}

}  // namespace quorvel
