// The program's command-line options and their parser. The syntax is
// the conventional one of single-dash long options: -name or --name,
// -name value or -name=value for texts, -name or -name=true/false for
// switches; parsing stops at the first argument that is not an option or
// after a lone "--".
#pragma once

#include <string>
#include <vector>

namespace quorvel {

struct Options {
  bool noopen = false;
  bool json = false;
  std::string out;
  std::string dns;
  std::string cafile;
  std::string link;
  std::string carrier;
  std::string mode = "exe";
  bool history = true;
};

struct ParseOutcome {
  enum Kind { Run, Help, Error } kind = Run;
  std::string error;  // the parser's message, for Error
  // For Run: one line (without its line feed) about a word left over after
  // the options, which nothing reads; "" when there is none. A switch never
  // takes the next word, so "-history false" leaves "false" here.
  std::string warning;
};

// Parses the arguments after the program's name into opts.
ParseOutcome parseOptions(const std::vector<std::string>& args, Options& opts);

// The usage listing: every option with its kind, help text and non-empty default.
std::string usageText(const std::string& program);

}  // namespace quorvel
