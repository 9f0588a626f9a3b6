/*
 * Feeds argument lists to parseOptions and compares the outcome's kind, its error or warning text
 * and the values stored in Options, then looks for fixed pieces in the text of usageText. Most
 * tests walk a table, and every row parses into a fresh Options, so a field the row does not set
 * must show its default. Values are compared only after the outcome is known to be Run. The
 * expected messages are written out in full, so a change of wording in the parser fails here.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// One dash or two mean the same, and a text value stands after "=" or in the next argument. The
// split is at the first "=", so "--out=x=y" stores "x=y".
TEST(ParseOptions, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    // Rows fill these by position, noopen before json: the row with "-json=false" and
    // "-noopen=true" therefore expects true, false.
    bool noopen, json;
    std::string out, mode, dns;
  } cases[] = {
      {{}, false, false, "", "exe", ""},
      {{"-noopen", "--json"}, true, true, "", "exe", ""},
      {{"-out", "D:\\reports", "-mode=android"}, false, false, "D:\\reports", "android", ""},
      {{"--out=x=y"}, false, false, "x=y", "exe", ""},
      {{"-json=false", "-noopen=true"}, true, false, "", "exe", ""},
      {{"-json=1", "-noopen=F"}, false, true, "", "exe", ""},
      {{"-dns", "1.1.1.1, 8.8.8.8"}, false, false, "", "exe", "1.1.1.1, 8.8.8.8"},
      // Parsing stops at the first argument that is not an option, or after "--".
      {{"-json", "report", "-noopen"}, false, true, "", "exe", ""},
      {{"-json", "--", "-noopen"}, false, true, "", "exe", ""},
      {{"-", "-json"}, false, false, "", "exe", ""},
      // A switch never takes the next argument as its value: a following
      // true/false word is the first non-option and ends the parsing.
      {{"-noopen", "false", "-json"}, true, false, "", "exe", ""},
      {{"-json", "true", "-noopen"}, false, true, "", "exe", ""},
      {{"--noopen", "0", "-out", "x"}, true, false, "", "exe", ""},
      {{"-json", "false"}, false, true, "", "exe", ""},
      // A text option takes the next argument whatever it looks like.
      {{"-out", "-json"}, false, false, "-json", "exe", ""},
      {{"-mode", "whatever text"}, false, false, "", "whatever text", ""},
  };
  for (const auto& c : cases) {
    Options o;
    ParseOutcome p = parseOptions(c.args, o);
    // Stops at the first row that does not parse, since its values would say nothing.
    ASSERT_EQ(p.kind, ParseOutcome::Run) << p.error;
    EXPECT_EQ(o.noopen, c.noopen);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.dns, c.dns);
  }
}

// A syntax error quotes the whole argument, "---out=x", while an unknown name is given without its
// value: "-Out=x" is reported as "-Out", which also shows that case matters. The valid "-noopen"
// before it does not save the outcome.
TEST(ParseOptions, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"-out"}, "flag needs an argument: -out"},
      {{"---out=x"}, "bad flag syntax: ---out=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-noopen", "-Out=x"}, "flag provided but not defined: -Out"},
  };
  for (const auto& c : cases) {
    Options o;
    ParseOutcome p = parseOptions(c.args, o);
    EXPECT_EQ(p.kind, ParseOutcome::Error);
    EXPECT_EQ(p.error, c.error);
  }
}

// The last mention wins: "-history=false" followed by a bare "-history" leaves the history on.
TEST(ParseOptions, HistoryIsOnUnlessTurnedOff) {
  struct Case {
    std::vector<std::string> args;
    bool history;
  } cases[] = {
      {{}, true},
      {{"-history"}, true},
      {{"-history=false"}, false},
      {{"--history=0", "-json"}, false},
      {{"-history=false", "-history"}, true},
      // A switch never takes the next argument as its value.
      {{"-history", "false"}, true},
  };
  for (const auto& c : cases) {
    Options o;
    ASSERT_EQ(parseOptions(c.args, o).kind, ParseOutcome::Run);
    EXPECT_EQ(o.history, c.history) << c.args.size();
  }
  // Outside the table because its rows must all parse: "no" is not an accepted word for false,
  // though "false" and "0" are.
  Options o;
  ParseOutcome p = parseOptions({"-history=no"}, o);
  EXPECT_EQ(p.kind, ParseOutcome::Error);
  EXPECT_EQ(p.error, "invalid boolean value \"no\" for -history: parse error");
}

// A word left over after the options is read by nothing: one warning names
// it and the form that does what "-history false" meant. The options before
// it are taken as before.
TEST(ParseOptions, ALeftoverWordIsWarnedAbout) {
  // Starts with the quote that closes the leftover word and ends with the dash of the advised
  // switch, so a row adds only the word before it and "history=false" or the like after it.
  const std::string tail = "\" and what follows it (options end there); to turn a switch off write -";
  struct Case {
    std::vector<std::string> args;
    // The advice names a switch only if it was written bare just before the leftover, with "--"
    // allowed between: "-json -- -noopen" advises json=false. After "-out x" or "-json=true" the
    // word cannot be a mistaken switch value, so the general "flag=false" stands.
    std::string warning;
  } cases[] = {
      {{}, ""},
      {{"-json", "-out", "x"}, ""},
      {{"-history", "false"}, "warning: ignoring \"false" + tail + "history=false"},
      {{"-noopen", "-history", "false", "-json"}, "warning: ignoring \"false" + tail + "history=false"},
      {{"-out", "x", "report"}, "warning: ignoring \"report" + tail + "flag=false"},
      {{"-json=true", "0"}, "warning: ignoring \"0" + tail + "flag=false"},
      {{"-json", "--", "-noopen"}, "warning: ignoring \"-noopen" + tail + "json=false"},
      {{"-json", "--"}, ""},
      {{"-"}, "warning: ignoring \"-" + tail + "flag=false"},
  };
  for (const auto& c : cases) {
    Options o;
    ParseOutcome p = parseOptions(c.args, o);
    ASSERT_EQ(p.kind, ParseOutcome::Run) << p.error;
    // The row is named by its last argument; the empty row needs the check, as back() on an empty
    // vector is undefined.
    EXPECT_EQ(p.warning, c.warning) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(p.warning.find('\n'), std::string::npos);
  }
  Options o;
  EXPECT_EQ(parseOptions({"-history", "false"}, o).kind, ParseOutcome::Run);
  EXPECT_TRUE(o.history) << "the warning changes nothing";
}

TEST(ParseOptions, Help) {
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    Options o;
    EXPECT_EQ(parseOptions({h}, o).kind, ParseOutcome::Help) << h;
  }
}

// Text options carry the word "string" after their name and switches carry nothing. A piece that
// spans the line break also proves that the help belongs to that option; the four shorter ones
// check the name line alone.
TEST(Usage, ListsEveryOptionWithKindHelpAndDefault) {
  std::string u = usageText("quorvel");
  for (const char* s : {"  -noopen\n    \tdo not open the report when done\n",
                        "  -json\n    \talso save the raw result as JSON\n",
                        "  -out string\n    \tfolder for the report (default: next to the program)\n",
                        "  -mode string\n    \tresult mode label: exe / android (default \"exe\")\n",
                        "  -cafile string\n", "  -dns string\n", "  -link string\n", "  -carrier string\n",
                        "  -history\n    \tkeep a history of the tests on this computer and show it in the report "
                        "(default true)\n"})
    EXPECT_NE(u.find(s), std::string::npos) << s;
  // In the order of their names; the switches off by default show no default.
  EXPECT_LT(u.find("  -dns"), u.find("  -history"));
  // find gives npos, the largest value, for a missing text, so the order means something only
  // because the loop above has looked for both entries.
  EXPECT_LT(u.find("  -history"), u.find("  -json"));
  EXPECT_EQ(u.find("(default false)"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
