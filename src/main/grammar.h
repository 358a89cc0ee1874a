// The command line of pelk: the root command, its five subcommands and every
// argument, as one constant table, and the CLI11 definition built from it.
//
// Each argument is defined once, with the field of its subcommand's record
// that receives its value (see grammar.cc): an argument whose form does not
// fit its field, or that sits under another subcommand than its record's,
// does not compile.
//
// The table is immutable and may be read from any thread. A built
// CLI::App is a plain object owned by its caller; it is used on one thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <CLI/Error.hpp>

#include "commands/commands.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace pelk::main {

inline constexpr std::string_view kProgramName = "pelk";
inline constexpr std::string_view kShortDescription = "Pelk Toolkit";
inline constexpr std::string_view kLongDescription =
    "Scoop utilities that can replace the slowest parts of Scoop, and run anywhere from 30-100 "
    "times faster";
// What -V and --version print, without the line feed.
inline constexpr std::string_view kVersionText = "pelk " PELK_VERSION;
// The subcommand that prints help; it is not one of the Commands.
inline constexpr std::string_view kHelpCommand = "help";

enum class ArgumentForm {
  kPositional,    // the next bare word after the subcommand
  kFlag,          // no value; true when given
  kOption,        // one value, at most one occurrence
  kCommandNames,  // a subcommand name per occurrence, any number of occurrences
};

struct ArgumentDef {
  ArgumentForm form;
  std::string_view short_name;  // "-b", or empty
  std::string_view long_name;   // "--bucket"; empty for positionals
  std::string_view value_name;  // shown in usage; empty for flags
  bool required;
  std::string_view help;
  // The subcommand whose record receives the value.
  commands::CommandsRaw record;
  // Writes the parsed value into its field of `record`, which holds the
  // record of `record`.
  void (*store)(const CLI::Option& parsed, commands::Commands& record);
  // For a positional: writes `word`, its value, into its field of `record`
  // as `store` writes a parse of that word; null for any other form.
  void (*store_word)(const std::string& word, commands::Commands& record);

  // The name under which CLI11 knows the argument: the value name of a
  // positional, the long name of anything else.
  std::string cli_name() const;
};

struct SubcommandDef {
  commands::CommandsRaw command;
  std::string_view description;
  std::span<const ArgumentDef> arguments;
  // The record of `command` with every field at its default.
  commands::Commands (*empty_record)();

  constexpr std::string_view name() const { return commands::name_of(command); }
};

// The subcommands, in the order of commands::kSubcommands.
std::span<const SubcommandDef> subcommands();

// The subcommand named `name`, or null.
const SubcommandDef* find_subcommand(std::string_view name);

// Thrown by the parse when a --disable value is not a subcommand name; its
// message is the whole report, "Invalid command name: " + value.
class InvalidCommandName : public CLI::ParseError {
 public:
  explicit InvalidCommandName(const std::string& value);
};

// Builds the root command: help flags (-h short, --help long), -V/--version,
// the five subcommands of the table in order and the help subcommand.
// With `only` (a subcommand name or "help"), that subcommand is the only one:
// a parse that chooses it reads exactly as with the whole grammar, and
// building it costs a fraction (CLI11 builds every subcommand and option on
// the heap, which is most of what a short run such as `pelk hook` does). The
// root's own help and usage need the whole grammar. Without `root_options`
// the root has no options of its own, which a command line whose first word
// is the subcommand cannot give (the root's options come before it).
std::unique_ptr<CLI::App> build_root_command(std::string_view program_name = kProgramName,
                                             std::string_view only = {}, bool root_options = true);

}  // namespace pelk::main
