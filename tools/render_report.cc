// Writes a report page from a record's JSON text with the program's own
// template and placeholder replacement, so the page's browser tests look at
// exactly what a run would write.
//   render_report RECORD.json OUT.html
#include <cstdio>
#include <string>

#include "app/report_files.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_report RECORD.json OUT.html\n");
    return 2;
  }
  std::string json;
  if (!quorvel::platform::readFile(argv[1], json)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  while (!json.empty() && (json.back() == '\n' || json.back() == '\r')) json.pop_back();
  // The program's writer escapes these three in every string; outside
  // strings they cannot occur in valid JSON, so escaping them anywhere gives
  // the same text the writer would.
  std::string escaped;
  for (char c : json) {
    if (c == '<') escaped += "\\u003c";
    else if (c == '>') escaped += "\\u003e";
    else if (c == '&') escaped += "\\u0026";
    else escaped += c;
  }
  std::string page = quorvel::fillTemplate(quorvel::reportTemplate(), escaped);
  std::string err;
  if (!quorvel::platform::writeFileAtomic(argv[2], page, err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  return 0;
}
