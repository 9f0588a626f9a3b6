// The end of a run: the record's JSON text put into the report page, the page
// written beside the program (or to -out, or to the temporary folder), the
// JSON file beside it on request, and the page opened in the browser.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvel {

// The template with the first occurrence of the placeholder replaced by json
// and the history element's placeholder by history (the earlier runs, see
// historyJSON). A template without the history element gets none; both places are
// found in the template itself, so the texts put in cannot be mistaken for them.
std::string fillTemplate(std::string_view tmpl, std::string_view json, std::string_view history = "[]");

// The report template carried by the program.
std::string_view reportTemplate();

// "Tarsik-Quorvel-YYYY-MM-DD_HH-MM" in local time.
std::string reportBaseName(std::time_t start);

struct SavedReport {
  bool ok = false;
  std::string pagePath;  // as joined, in the first folder or the temporary one
  std::string jsonPath;  // "" unless the JSON file was written
  std::string err;       // the second failure's text when nothing could be written
  std::string json;      // the record's JSON text, as embedded
};

// Writes the page to the first folder (outDir when not empty, else
// programDir), falling back to tempDir; with json, the JSON file goes to the
// folder that took the page. history is the page's history element (see historyJSON).
SavedReport saveReport(const Result& r, std::time_t start, const std::string& programDir, const std::string& outDir,
                       bool json, const std::string& tempDir, std::string_view history = "[]");

struct ReportOptions {
  std::string out;
  bool json = false;
  bool noopen = false;
  std::string historyDir;  // "" keeps no history and shows none
};

// Saves, prints the closing lines, opens the page and pauses as a run ends;
// returns the process's exit code (1 when the report could not be saved).
// The page shows the earlier records of historyDir, and the run's own record
// joins them once the page is written.
// sleeper and opener are seams for the tests.
int finishRun(const Result& r, std::time_t start, const std::string& programDir, const ReportOptions& opts,
              const std::function<void(int seconds)>& sleeper, const std::function<void(const std::string&)>& opener);

}  // namespace quorvel
