/*
 * Checks how command-line words become a Commands record or an EarlyExit. The ParseCommandLine
 * tests go through parse(), which puts a program path before the words and calls
 * parse_command_line; show() then turns the record into text, so a field that show() leaves out
 * would go unchecked. The Convert tests call convert() on a small hand-built CLI11 root instead,
 * which lets a parse disagree with the grammar in ways the real root does not allow. The
 * BuildRootCommand test compares a root built for one name with the whole one.
 */
#include "main/command_line.h"

#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "main/grammar.h"

namespace pelk::main {
namespace {

using commands::CommandsRaw;

// The quotes keep an option given an empty value ('') apart from one not given (none), and the
// word 'none' apart from both.
std::string show(const std::optional<std::string>& text) {
  return text ? "'" + *text + "'" : "none";
}

// A one-line picture of a Commands value, field by field.
std::string show(const commands::Commands& parsed) {
  // There is one overload per record and no catch-all, so a new alternative of Commands does not
  // compile here until it has its own picture.
  struct Show {
    std::string operator()(const commands::search::Args& a) const {
      return "search pattern='" + a.pattern +
             "' case_sensitive=" + std::to_string(a.case_sensitive) + " bucket=" + show(a.bucket) +
             " installed=" + std::to_string(a.installed);
    }
    std::string operator()(const commands::list::Args& a) const {
      return "list pattern=" + show(a.pattern) + " bucket=" + show(a.bucket) +
             " json=" + std::to_string(a.json);
    }
    std::string operator()(const commands::hook::Args& a) const {
      std::string text = "hook disable=[";
      // A space follows each name, the last one too: one name prints as "[search ]" and no names
      // as "[]". The expected texts below must keep that space.
      for (CommandsRaw name : a.disable) {
        text += commands::name_of(name);
        text += ' ';
      }
      return text + "] nix=" + std::to_string(a.nix);
    }
    std::string operator()(const commands::unused_buckets::Args&) const { return "unused-buckets"; }
    std::string operator()(const commands::describe::Args& a) const {
      return "describe package='" + a.package + "' bucket=" + show(a.bucket);
    }
  };
  return std::visit(Show{}, parsed);
}

// Takes the words by value because it inserts the program name in front; callers list only what
// follows it.
std::variant<commands::Commands, EarlyExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/pelk");
  return parse_command_line(words);
}

// The rows cover each way to give a value: as the next word (-b main), joined with '=' (-b=main,
// --bucket=extras) and joined directly (-bmain). They also pin that an empty word is a value, and
// that repeated --disable values keep their order and duplicates.
TEST(ParseCommandLine, ConvertsEachSubcommandIntoItsRecord) {
  struct Case {
    std::vector<std::string> words;
    std::string parsed;
  };
  const Case cases[] = {
      {{"search", "git"}, "search pattern='git' case_sensitive=0 bucket=none installed=0"},
      {{"search", "-C", "-b", "main", "-I", "^7z"},
       "search pattern='^7z' case_sensitive=1 bucket='main' installed=1"},
      {{"search", "--case-sensitive", "--bucket=extras", "--installed", "x"},
       "search pattern='x' case_sensitive=1 bucket='extras' installed=1"},
      {{"search", "-b=main", "x"}, "search pattern='x' case_sensitive=0 bucket='main' installed=0"},
      {{"search", "-bmain", "x"}, "search pattern='x' case_sensitive=0 bucket='main' installed=0"},
      {{"search", "--", "-x"}, "search pattern='-x' case_sensitive=0 bucket=none installed=0"},
      {{"search", "-b", "", ""}, "search pattern='' case_sensitive=0 bucket='' installed=0"},
      // A subcommand name in a value place is a value.
      {{"search", "list"}, "search pattern='list' case_sensitive=0 bucket=none installed=0"},
      {{"list"}, "list pattern=none bucket=none json=0"},
      {{"list", "py", "--json", "-b", "main"}, "list pattern='py' bucket='main' json=1"},
      {{"hook"}, "hook disable=[] nix=0"},
      {{"hook", "-n", "-D", "search", "--disable", "list", "-D=search", "--disable=hook"},
       "hook disable=[search list search hook ] nix=1"},
      {{"hook", "-D", "unused-buckets", "--nix"}, "hook disable=[unused-buckets ] nix=1"},
      {{"unused-buckets"}, "unused-buckets"},
      {{"describe", "git"}, "describe package='git' bucket=none"},
      {{"describe", "--bucket", "main", "git"}, "describe package='git' bucket='main'"},
  };
  for (const Case& c : cases) {
    auto outcome = parse(c.words);
    // Points into `outcome`, which therefore has to be a named variable that outlives the
    // comparison.
    const auto* parsed = std::get_if<commands::Commands>(&outcome);
    // The streamed text is evaluated only when the assertion fails. The variant then holds an
    // EarlyExit, so std::get does not throw.
    ASSERT_NE(parsed, nullptr) << c.parsed << "\n" << std::get<EarlyExit>(outcome).err;
    EXPECT_EQ(show(*parsed), c.parsed);
  }
}

// A subcommand with only plain words after it is read without the parser:
// the same record as the parser's.
TEST(ParseCommandLine, PlainWordsReadAsTheParserReadsThem) {
  // The second words are ones a shortcut could misread: empty, a subcommand name, "help", a
  // leading '=', a space or a non-ASCII letter. None starts with '-', which would make it more
  // than a plain word.
  const std::vector<std::vector<std::string>> lines = {
      {"search", "git"},   {"search", ""},
      {"search", "list"},  {"search", "help"},
      {"search", "a b/c"}, {"search", "\u00e9+"},
      {"search", "=x"},    {"list"},
      {"list", "py"},      {"list", "search"},
      {"describe", "git"}, {"describe", "hook"},
      {"unused-buckets"},  {"hook"},
  };
  for (const auto& words : lines) {
    SCOPED_TRACE(words.front() + (words.size() > 1 ? " '" + words[1] + "'" : ""));
    auto outcome = parse(words);
    const auto* read = std::get_if<commands::Commands>(&outcome);
    ASSERT_NE(read, nullptr);
    // The other side of the comparison calls CLI11 and convert() directly on the whole grammar, so
    // it does not depend on what parse_command_line decides to do with the words.
    auto root = build_root_command("pelk");
    // CLI11's parse of a vector takes the words from the back, so they must be handed over
    // reversed: {"list", "py"} goes in as {"py", "list"}.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    root->parse(reversed);
    auto parsed = convert(*root);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(show(*read), show(*parsed));
  }
  // Too few or too many plain words are the parser's to report.
  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"search"}, "error: PATTERN is required"},
      {{"list", "a", "b"}, "error: The following argument was not expected: b"},
      {{"unused-buckets", "x"}, "error: The following argument was not expected: x"},
  };
  for (const auto& [words, error] : errors) {
    auto outcome = parse(words);
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(outcome)) << error;
    // Compares only the start of the report, so the text after the first line can change without
    // breaking these rows.
    EXPECT_EQ(std::get<EarlyExit>(outcome).err.substr(0, error.size()), error);
  }
}

// Without the "--" the word "-b=main" would set the bucket to 'main', as in the table above. After
// it, the word must reach the positional whole, with its dash and '='.
TEST(ParseCommandLine, JoinedShortValuesAfterDoubleDashStayWords) {
  auto outcome = parse({"describe", "--", "-b=main"});
  const auto* parsed = std::get_if<commands::Commands>(&outcome);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(show(*parsed), "describe package='-b=main' bucket=none");
}

// Parses `words` (program name left out) with a root command that has the
// subcommand `subcommand` and only the options named (CLI11 names; "--x" a
// flag), and converts the parse.
std::expected<commands::Commands, ConversionError> convert_with(
    const std::string& subcommand, const std::vector<std::string>& options,
    const std::vector<std::string>& words) {
  // This root does not call require_subcommand, so a parse that chooses no subcommand succeeds and
  // it is left to convert() to report it.
  CLI::App root("test", "pelk");
  CLI::App* sub = root.add_subcommand(subcommand);
  for (const std::string& name : options) {
    // A name with dashes becomes a flag. A bare one such as "PATTERN" becomes a positional that is
    // not required, so leaving it out passes the parse and reaches convert().
    if (name.starts_with("--")) {
      sub->add_flag(name);
    } else {
      sub->add_option(name);
    }
  }
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  root.parse(reversed);
  return convert(root);
}

TEST(Convert, ReportsAParseWithoutASubcommandOfTheGrammar) {
  using Kind = ConversionError::Kind;
  // With no words the parse succeeds without choosing a subcommand.
  EXPECT_EQ(convert_with("search", {}, {}).error(),
            (ConversionError{Kind::kMissingSubcommand,
                             "A subcommand is required but one was not provided."}));
  // CLI11 knows "frobnicate" because this root was built with it, so the parse succeeds; it is
  // convert() that finds no such name in the grammar.
  EXPECT_EQ(convert_with("frobnicate", {}, {"frobnicate"}).error(),
            (ConversionError{Kind::kUnrecognizedSubcommand,
                             "The subcommand 'frobnicate' wasn't recognized"}));
}

// A subcommand built without an argument of its grammar, or a required
// argument without a value, is the program's fault: it stops with the place
// of the check, never as a command-line error.
TEST(ConvertDeathTest, AParseThatDisagreesWithTheGrammarStops) {
  struct Case {
    std::string subcommand;
    std::vector<std::string> options;
    std::vector<std::string> words;
    std::string check;  // the place and condition reported
  };
  // EXPECT_DEATH matches this as a regular expression, hence the escaped dots. The ".+" leaves the
  // position within the file open, so the check may move there without breaking the test.
  const std::string kNotBuilt = "command_line\\.cc:.+: check failed: option != nullptr";
  // Two different checks are reached: looking up an argument that was not built, and reading a
  // PATTERN that was built but got zero values, as in the second row.
  const Case cases[] = {
      {"search", {}, {"search"}, kNotBuilt},
      {"search",
       {"PATTERN"},
       {"search"},
       "argument_defs\\.h:.+: check failed: parsed\\.count\\(\\) > 0"},
      {"search", {"PATTERN", "--installed"}, {"search", "x"}, kNotBuilt},  // no --case-sensitive
      {"list", {"--json"}, {"list", "--json"}, kNotBuilt},                 // no PATTERN
      {"hook", {"--disable"}, {"hook"}, kNotBuilt},                        // no --nix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subcommand);
    // The statement runs in a child process, so the loop goes on after each stop. The pattern is
    // matched against what the child wrote to standard error.
    EXPECT_DEATH((void)convert_with(c.subcommand, c.options, c.words), c.check);
  }
}

// The usage line names the program by the last part of its path, here "pelk.exe" from a path with
// backslashes, extension included. It is the root's usage although the words name "search".
TEST(Convert, FailureIsReportedAgainstTheRootUsage) {
  const std::string args[] = {"C:\\tools\\pelk.exe", "search"};
  EarlyExit exit = root_command_line_error(args, "The subcommand 'x' wasn't recognized");
  EXPECT_EQ(exit.status, 2);
  // entry() writes `out` to standard output when it is not empty, so an error must leave it empty.
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(
      exit.err,
      "error: The subcommand 'x' wasn't recognized\n\nUsage: pelk.exe [OPTIONS] SUBCOMMAND\n\n"
      "For more information, try '--help'.\n");
}

// A root built for one subcommand must show and parse that subcommand as
// the whole grammar does.
TEST(BuildRootCommand, OneSubcommandBuiltReadsAsTheWholeGrammar) {
  const auto full = build_root_command("pelk");
  for (const char* name : {"search", "list", "hook", "unused-buckets", "describe", "help"}) {
    SCOPED_TRACE(name);
    const auto one = build_root_command("pelk", name);
    // The empty filter makes CLI11 return every subcommand that was built. Calling it without an
    // argument would return those chosen by a parse, and none has run.
    ASSERT_EQ(one->get_subcommands({}).size(), 1u);
    const CLI::App* sub_one = one->get_subcommand(name);
    const CLI::App* sub_full = full->get_subcommand(name);
    EXPECT_EQ(sub_one->help("pelk"), sub_full->help("pelk"));
    EXPECT_EQ(sub_one->get_options().size(), sub_full->get_options().size());
    // Only the number of root options is compared, because the root's help lists the subcommands
    // and so differs between the two.
    EXPECT_EQ(one->get_options().size(), full->get_options().size());
  }
}

// The words that decide which subcommand is built: the first subcommand name
// before "--", whatever comes before it.
TEST(ParseCommandLine, SubcommandNamesElsewhereDoNotMisleadTheParse) {
  struct Case {
    std::vector<std::string> words;
    std::string parsed;  // or the start of the error text
  };
  // In `list -b hook describe` the first name is list, so hook is the value of -b and describe the
  // pattern. In `-- hook` no name comes before the "--", so no subcommand is chosen.
  const Case cases[] = {
      {{"hook", "-D", "search", "--nix"}, "hook disable=[search ] nix=1"},
      {{"search", "list"}, "search pattern='list' case_sensitive=0 bucket=none installed=0"},
      {{"list", "-b", "hook", "describe"}, "list pattern='describe' bucket='hook' json=0"},
      {{"describe", "--", "search"}, "describe package='search' bucket=none"},
      {{"--", "hook"}, "error: A subcommand is required"},
      {{"hook", "search"}, "error: The following argument was not expected: search"},
      // The root's options come before the subcommand only.
      {{"hook", "--version"}, "error: The following argument was not expected: --version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    auto result = parse(c.words);
    // A record is compared whole and an error by its start. A row that ends the wrong way still
    // fails, since no picture from show() starts with "error:".
    if (auto* parsed = std::get_if<commands::Commands>(&result)) {
      EXPECT_EQ(show(*parsed), c.parsed);
    } else {
      EXPECT_EQ(std::get<EarlyExit>(result).err.substr(0, c.parsed.size()), c.parsed);
    }
  }
}

}  // namespace
}  // namespace pelk::main
