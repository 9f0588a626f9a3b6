// Writes a report page from a record's JSON text with the program's own
// template and placeholder replacement, so the page's browser tests look at
// exactly what a run would write. With HISTORY.json (a JSON array of earlier
// records) the page also gets the history element filled, as a run with
// earlier runs on the computer does; without it the page gets none, as a
// first run writes it.
//   render_report RECORD.json OUT.html [HISTORY.json]
#include <cstdio>
#include <string>

#include "app/report_files.h"
#include "platform/platform.h"

// The file's JSON text as the program's writer would put it into the page.
static bool readEscaped(const char* path, std::string& escaped) {
  std::string json;
  if (!quorvel::platform::readFile(path, json)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return false;
  }
  while (!json.empty() && (json.back() == '\n' || json.back() == '\r')) json.pop_back();
  // The program's writer escapes these three in every string; outside
  // strings they cannot occur in valid JSON, so escaping them anywhere gives
  // the same text the writer would.
  escaped.clear();
  for (char c : json) {
    if (c == '<') escaped += "\\u003c";
    else if (c == '>') escaped += "\\u003e";
    else if (c == '&') escaped += "\\u0026";
    else escaped += c;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: render_report RECORD.json OUT.html [HISTORY.json]\n");
    return 2;
  }
  std::string escaped;
  if (!readEscaped(argv[1], escaped)) return 1;
  std::string history = "[]";
  if (argc == 4 && !readEscaped(argv[3], history)) return 1;
  std::string page = quorvel::fillTemplate(quorvel::reportTemplate(), escaped, history);
  std::string err;
  if (!quorvel::platform::writeFileAtomic(argv[2], page, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  return 0;
}
