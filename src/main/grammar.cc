/*
 * Defines the command-line grammar as constant tables and builds CLI11 parsers from them. Each
 * record type has an argument table, arguments_of picks it by type, and subcommand_defs joins the
 * tables at compile time in the order of commands::kSubcommands. build_root_command walks the
 * result and add_argument turns each row into a CLI11 option. Settings that subcommands inherit
 * must be on the root before the first one is added. Each call builds a new App, while the tables
 * are shared and constant.
 */
#include "main/grammar.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include <CLI/CLI.hpp>

#include "main/argument_defs.h"
#include "util/check.h"

namespace pelk::main {
namespace {

using enum ArgumentForm;
using defs::command_names;
using defs::flag;
using defs::option;
using defs::positional;
using defs::subcommand;

constexpr std::string_view kBucketHelp = "The bucket to exclusively search in";

namespace search = commands::search;
namespace list = commands::list;
namespace hook = commands::hook;
namespace unused_buckets = commands::unused_buckets;
namespace describe = commands::describe;

// Each row names its record field as a template argument, so the code that stores the value is
// chosen at compile time. The arrays have static storage, which keeps the spans that point to them
// valid for the whole run. Rows are registered with CLI11 in this order.
constexpr ArgumentDef kSearchArguments[] = {
    positional<&search::Args::pattern>("PATTERN",
                                       "The regex pattern to search for, using RE2 syntax"),
    flag<&search::Args::case_sensitive>("-C", "--case-sensitive",
                                        "Whether or not the pattern should match case-sensitively"),
    option<&search::Args::bucket>("-b", "--bucket", "BUCKET", kBucketHelp),
    flag<&search::Args::installed>("-I", "--installed", "Only search installed packages"),
};

// PATTERN may be left out here, unlike the one of search: `list` alone parses. The empty first
// name of --json means that it has no short form.
constexpr ArgumentDef kListArguments[] = {
    positional<&list::Args::pattern>("PATTERN", "The pattern to search for (can be a regex)"),
    option<&list::Args::bucket>("-b", "--bucket", "BUCKET", kBucketHelp),
    flag<&list::Args::json>("", "--json",
                            "Print in the raw JSON output, rather than a human readable format"),
};

// --disable may be repeated and gathers its values in order: `-D search --disable list -D=search`
// gives search, list, search.
constexpr ArgumentDef kHookArguments[] = {
    command_names<&hook::Args::disable>("-D", "--disable", "DISABLE", "The commands to disable"),
    flag<&hook::Args::nix>("-n", "--nix", "Print the WSL/MSYS2 version of the hooks"),
};

constexpr ArgumentDef kDescribeArguments[] = {
    positional<&describe::Args::package>("PACKAGE", "The package to describe"),
    option<&describe::Args::bucket>("-b", "--bucket", "BUCKET", kBucketHelp),
};

// The arguments of each subcommand, by its record. Every record of
// commands::kSubcommands has its table here, or kSubcommandDefs below does not
// compile.
constexpr std::span<const ArgumentDef> arguments_of(std::type_identity<search::Args>) {
  return kSearchArguments;
}
constexpr std::span<const ArgumentDef> arguments_of(std::type_identity<list::Args>) {
  return kListArguments;
}
constexpr std::span<const ArgumentDef> arguments_of(std::type_identity<hook::Args>) {
  return kHookArguments;
}
// An empty span: the subcommand has only its help flags, so a word after it is a parse error.
constexpr std::span<const ArgumentDef> arguments_of(std::type_identity<unused_buckets::Args>) {
  return {};
}
constexpr std::span<const ArgumentDef> arguments_of(std::type_identity<describe::Args>) {
  return kDescribeArguments;
}

// Expands to one entry per index: RecordAt<I> is the record type of row I, and the type_identity
// tag selects its arguments_of overload without making a record.
template <std::size_t... I>
consteval std::array<SubcommandDef, sizeof...(I)> subcommand_defs(std::index_sequence<I...>) {
  using commands::RecordAt;
  return {subcommand<RecordAt<I>>(arguments_of(std::type_identity<RecordAt<I>>{}))...};
}

// The grammar's subcommands: one per row of commands::kSubcommands, in its
// order (the order of the help listing).
constexpr std::array<SubcommandDef, commands::kCommandCount> kSubcommandDefs =
    subcommand_defs(std::make_index_sequence<commands::kCommandCount>{});

constexpr std::string_view kShortHelpHelp = "Print help (see more with '--help')";
constexpr std::string_view kLongHelpHelp = "Print help (see a summary with '-h')";
constexpr std::string_view kSubcommandHelpHelp = "Print help";

// CLI11's layout with a blank line between the description and the usage.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    std::string text = CLI::Formatter::make_description(app);
    // An empty description stays empty, so the help then does not open with a blank line.
    if (!text.empty())
      text += '\n';
    return text;
  }
};

// A subcommand has one description, so -h and --help print the same.
void set_subcommand_help_flags(CLI::App& sub) {
  // -h and --help are registered as two separate CLI11 flags, which raise different exceptions
  // during the parse, so a caller can still tell which one was given.
  sub.set_help_flag("-h", std::string(kSubcommandHelpHelp));
  sub.set_help_all_flag("--help", std::string(kSubcommandHelpHelp));
}

void add_argument(CLI::App& app, const ArgumentDef& argument) {
  const std::string help(argument.help);
  std::string names(argument.short_name);
  // CLI11 takes all names as one comma-separated string: "-b" and "--bucket" become "-b,--bucket".
  // Without a short name the comma is left out too, giving just "--json".
  if (!names.empty())
    names += ',';
  names += argument.long_name;
  switch (argument.form) {
    case kPositional:
      // A name without leading dashes is what makes CLI11 treat the option as a positional.
      app.add_option(std::string(argument.value_name), help)
          ->type_name("")
          ->required(argument.required);
      return;
    case kFlag:
      // Given at most once. A joined value ("--json=true") is rejected before
      // CLI11 sees the words.
      app.add_flag(names, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      return;
    case kOption:
      // A second occurrence is a parse error, so `-b main -b extras` does not silently pick one of
      // the two.
      app.add_option(names, help)
          ->type_name(std::string(argument.value_name))
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      return;
    case kCommandNames:
      // expected(1) takes one word per occurrence and TakeAll keeps the values of all occurrences.
      // In `hook -D search list` only search belongs to -D, and list is left over as an unexpected
      // word.
      app.add_option(names, help)
          ->type_name(std::string(argument.value_name))
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->check(CLI::Validator(
              [](const std::string& value) -> std::string {
                // A validator reports failure by returning text, which CLI11 wraps in an error of
                // its own wording. Throwing instead keeps this message as the whole report; the
                // empty string below means that the value is accepted.
                if (!commands::parse_command_name(value))
                  throw InvalidCommandName(value);
                return {};
              },
              "", "command name"));
      return;
  }
  // Each form returns from its case, so a new ArgumentForm needs a case of its own above.
  PELK_UNREACHABLE();
}

}  // namespace

// The 2 is the CLI11 exit code, equal to the status that entry() documents for a command-line
// error.
InvalidCommandName::InvalidCommandName(const std::string& value)
    : CLI::ParseError("InvalidCommandName", "Invalid command name: " + value, 2) {}

// Has to agree with what add_argument registers, or a lookup in the parsed App finds nothing:
// "PATTERN" for a positional, "--bucket" rather than "-b" for an option.
std::string ArgumentDef::cli_name() const {
  return std::string(form == kPositional ? value_name : long_name);
}

std::span<const SubcommandDef> subcommands() {
  return kSubcommandDefs;
}

// The pointer leads into the constant table and stays valid for the whole run. "help" is not in
// the table, so it gives null.
const SubcommandDef* find_subcommand(std::string_view name) {
  auto it = std::ranges::find(kSubcommandDefs, name, &SubcommandDef::name);
  return it == kSubcommandDefs.end() ? nullptr : &*it;
}

std::unique_ptr<CLI::App> build_root_command(std::string_view program_name, std::string_view only,
                                             bool root_options) {
  // An empty `only` wants every name. A name that matches nothing leaves the root without
  // subcommands.
  auto wanted = [only](std::string_view name) { return only.empty() || only == name; };
  auto root = std::make_unique<CLI::App>(std::string(kShortDescription), std::string(program_name));
  // Subcommands copy these settings of their parent when they are added.
  root->formatter(std::make_shared<HelpFormatter>());
  // Exactly one: with none the parse fails. Once one is chosen, CLI11 stops matching later words
  // as subcommands, which is why `search list` reads list as the pattern.
  root->require_subcommand(1);
  // A word like "/git" is an argument on every system, not a Windows-style
  // option (the parser's default on Windows).
  root->allow_windows_style_options(false);
  // They would copy the root's help flags too, only to have them replaced:
  // the root gets its own after them.
  root->set_help_flag();

  for (const SubcommandDef& subcommand : kSubcommandDefs) {
    if (!wanted(subcommand.name()))
      continue;
    CLI::App* sub =
        root->add_subcommand(std::string(subcommand.name()), std::string(subcommand.description));
    set_subcommand_help_flags(*sub);
    for (const ArgumentDef& argument : subcommand.arguments)
      add_argument(*sub, argument);
  }
  // help has no record and no row in the table, so it is added by hand, after the others in the
  // listing.
  if (wanted(kHelpCommand)) {
    CLI::App* help = root->add_subcommand(
        std::string(kHelpCommand), "Print this message or the help of the given subcommand(s)");
    set_subcommand_help_flags(*help);
    const std::string topic_help = "The subcommand whose help to print";
    // Not marked as required, so `pelk help` parses without a topic.
    help->add_option("COMMAND", topic_help)->type_name("");
  }

  // The root's default help flag was removed above, so returning here leaves it with no options at
  // all.
  if (!root_options)
    return root;
  root->set_help_flag("-h", std::string(kShortHelpHelp));
  root->set_help_all_flag("--help", std::string(kLongHelpHelp));
  root->set_version_flag("-V,--version", std::string(kVersionText), "Print version");
  return root;
}

}  // namespace pelk::main
