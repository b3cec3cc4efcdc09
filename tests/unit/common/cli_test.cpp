// The option grammar both command-line programs share: what each argument list reads as, and the
// words of each mistake.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/cli.h"

namespace {

constexpr common::CliOption kOptions[] = {{"--json"}, {"--cg", true}, {"--output", true, "-o"}, common::kQuietOption};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(CliGrammar, ReadsOptionsAndOperands) {
  struct Case {
    std::vector<std::string> args;
    Pairs options;
    std::vector<std::string> operands;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"a.shx"}, {}, {"a.shx"}},
      {{"--cg", "5", "a.shx"}, {{"--cg", "5"}}, {"a.shx"}},
      {{"a.shx", "--cg=5"}, {{"--cg", "5"}}, {"a.shx"}},
      // The value is everything after the first "=", and may itself hold one or be empty.
      {{"--cg=a=b"}, {{"--cg", "a=b"}}, {}},
      {{"--cg="}, {{"--cg", ""}}, {}},
      // A value that looks like an option is still the value.
      {{"--cg", "-2"}, {{"--cg", "-2"}}, {}},
      {{"--cg", "--json"}, {{"--cg", "--json"}}, {}},
      // The short name stands for the long one; "-" is an operand or a value.
      {{"-o", "-"}, {{"--output", "-"}}, {}},
      {{"--output=x.svg", "-o", "y.svg"}, {{"--output", "x.svg"}, {"--output", "y.svg"}}, {}},
      {{"-"}, {}, {"-"}},
      {{"-q", "--quiet", "--json"}, {{"--quiet", ""}, {"--quiet", ""}, {"--json", ""}}, {}},
      // "--" ends the options.
      {{"--", "-x.shx"}, {}, {"-x.shx"}},
      {{"--json", "--", "--json"}, {{"--json", ""}}, {"--json"}},
      {{"--", "--"}, {}, {"--"}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    const common::CliArgs parsed = common::ParseCliArgs(c.args, "list", kOptions, {1, "one FILE"});
    EXPECT_EQ(parsed.options, c.options);
    EXPECT_EQ(parsed.operands, c.operands);
  }
}

TEST(CliGrammar, LastAndAllTakeTheOrderGiven) {
  const common::CliArgs parsed = common::ParseCliArgs({"--cg", "1", "--json", "--cg=2"}, "x", kOptions, {});
  EXPECT_TRUE(parsed.Has("--json"));
  EXPECT_FALSE(parsed.Has("--output"));
  EXPECT_EQ(parsed.Last("--cg"), "2");
  EXPECT_EQ(parsed.Last("--output"), std::nullopt);
  EXPECT_EQ(parsed.All("--cg"), (std::vector<std::string>{"1", "2"}));
}

TEST(CliGrammar, MistakesInTheirWords) {
  struct Case {
    std::vector<std::string> args;
    common::CliOperands operands;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--xml"}, {1, "one FILE"}, "unexpected option \"--xml\""},
      {{"--xml=1"}, {1, "one FILE"}, "unexpected option \"--xml\""},
      {{"-x"}, {1, "one FILE"}, "unexpected option \"-x\""},
      // A short name takes no "=": "-o=x" is no option.
      {{"-o=x"}, {1, "one FILE"}, "unexpected option \"-o=x\""},
      {{"--cg"}, {1, "one FILE"}, "--cg needs a value"},
      {{"a.shx", "-o"}, {1, "one FILE"}, "-o needs a value"},
      {{"--output"}, {1, "one FILE"}, "--output needs a value"},
      {{"--json=yes"}, {1, "one FILE"}, "--json takes no value"},
      {{"--quiet="}, {1, "one FILE"}, "--quiet takes no value"},
      {{"a", "b"}, {1, "one FILE"}, "list takes one FILE, not also \"b\""},
      {{"a", "b", "c"}, {2, "two files"}, "list takes two files, not also \"c\""},
      {{"a"}, {}, "unexpected argument \"a\""},
      {{"--", "-q"}, {}, "unexpected argument \"-q\""},
      // Control characters in a name are written out, so that the message stays one line.
      {{"--a\nb"}, {}, "unexpected option \"--a\\nb\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      common::ParseCliArgs(c.args, "list", kOptions, c.operands);
      ADD_FAILURE() << "no usage error";
    } catch (const common::UsageError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(CliGrammar, HelpAmongTheOptions) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"a.shx", "-h"}}) {
    EXPECT_THROW(common::ParseCliArgs(args, "list", kOptions, {1, "one FILE"}), common::HelpWanted);
  }
  // After "--" it is a file name.
  EXPECT_EQ(common::ParseCliArgs({"--", "--help"}, "list", kOptions, {1, "one FILE"}).operands,
            (std::vector<std::string>{"--help"}));
}

}  // namespace
