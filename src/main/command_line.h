// The parse of the process's command line into one Commands value.
//
// parse_command_line() either yields the command to run or tells the entry
// how the process ends without running one (help, version, command-line
// error). Pure functions of their input; safe on any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "commands/commands.h"

namespace CLI {
class App;
}

namespace pelk::main {

// The process ends here with `status` after `out` goes to standard output and
// `err` to standard error. Exactly one of them holds text.
struct EarlyExit {
  int status = 0;
  std::string out;
  std::string err;

  friend bool operator==(const EarlyExit&, const EarlyExit&) = default;
};

inline constexpr int kCommandLineErrorStatus = 2;

// Parses `args` (program name first, already checked to be UTF-8) with the
// grammar of build_root_command() and converts the parse.
//   help (-h, --help, help [COMMAND]) and version: text on out, status 0;
//   no arguments: the root help on err, status 2;
//   a rejected --disable value: "Invalid command name: <value>\n" on err;
//   any other parse or conversion error: message and usage on err, status 2.
std::variant<commands::Commands, EarlyExit> parse_command_line(std::span<const std::string> args);

// A conversion failure: the parse chose no subcommand of the grammar. A root
// command of build_root_command() cannot yield one.
struct ConversionError {
  enum class Kind { kMissingSubcommand, kUnrecognizedSubcommand };
  Kind kind;
  std::string message;

  friend bool operator==(const ConversionError&, const ConversionError&) = default;
};

// Converts a parsed root command into the chosen Commands value, each
// argument of the subcommand stored into its field. A subcommand that lacks
// an argument of its grammar, or a required argument without a value, is a
// programming error and stops the program.
std::expected<commands::Commands, ConversionError> convert(const CLI::App& root);

// A command-line error against the root command, reported like the parser's
// own: "error: " + message, the root's usage line (with the program's name
// from the first of `args`, as parse_command_line shows it), a pointer to
// --help.
EarlyExit root_command_line_error(std::span<const std::string> args, std::string_view message);

}  // namespace pelk::main
