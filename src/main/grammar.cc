#include "main/grammar.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "commands/command_names.h"

namespace pelk::main {
namespace {

using enum ArgumentForm;

constexpr std::string_view kBucketHelp = "The bucket to exclusively search in";

constexpr ArgumentSpec kSearchArguments[] = {
    {"pattern", kPositional, "", "", "PATTERN", true,
     "The regex pattern to search for, using RE2 syntax"},
    {"case_sensitive", kFlag, "-C", "--case-sensitive", "CASE_SENSITIVE", false,
     "Whether or not the pattern should match case-sensitively"},
    {"bucket", kOption, "-b", "--bucket", "BUCKET", false, kBucketHelp},
    {"installed", kFlag, "-I", "--installed", "INSTALLED", false, "Only search installed packages"},
};

constexpr ArgumentSpec kListArguments[] = {
    {"pattern", kPositional, "", "", "PATTERN", false,
     "The pattern to search for (can be a regex)"},
    {"bucket", kOption, "-b", "--bucket", "BUCKET", false, kBucketHelp},
    {"json", kFlag, "", "--json", "JSON", false,
     "Print in the raw JSON output, rather than a human readable format"},
};

constexpr ArgumentSpec kHookArguments[] = {
    {"disable", kCommandNames, "-D", "--disable", "DISABLE", false, "The commands to disable"},
    {"nix", kFlag, "-n", "--nix", "NIX", false, "Print the WSL/MSYS2 version of the hooks"},
};

constexpr ArgumentSpec kDescribeArguments[] = {
    {"package", kPositional, "", "", "PACKAGE", true, "The package to describe"},
    {"bucket", kOption, "-b", "--bucket", "BUCKET", false, kBucketHelp},
};

constexpr SubcommandSpec kSubcommands[] = {
    {"search", "Search for a package", kSearchArguments},
    {"list", "List all installed packages", kListArguments},
    {"hook", "Generate PowerShell hook", kHookArguments},
    {"unused-buckets", "Find buckets that do not have any installed packages", {}},
    {"describe", "Describe a package", kDescribeArguments},
};

constexpr std::string_view kShortHelpHelp = "Print help (see more with '--help')";
constexpr std::string_view kLongHelpHelp = "Print help (see a summary with '-h')";
constexpr std::string_view kSubcommandHelpHelp = "Print help";

// CLI11's layout with a blank line between the description and the usage.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    std::string text = CLI::Formatter::make_description(app);
    if (!text.empty()) text += '\n';
    return text;
  }
};

// A subcommand has one description, so -h and --help print the same.
void set_subcommand_help_flags(CLI::App& sub) {
  sub.set_help_flag("-h", std::string(kSubcommandHelpHelp));
  sub.set_help_all_flag("--help", std::string(kSubcommandHelpHelp));
}

void add_argument(CLI::App& app, const ArgumentSpec& argument) {
  const std::string help(argument.help);
  std::string names(argument.short_name);
  if (!names.empty()) names += ',';
  names += argument.long_name;
  CLI::Option* option = nullptr;
  switch (argument.form) {
    case kPositional:
      option = app.add_option(std::string(argument.value_name), help);
      option->type_name("");
      break;
    case kFlag:
      // Given at most once. A joined value ("--json=true") is rejected before
      // CLI11 sees the words.
      option = app.add_flag(names, help);
      option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      break;
    case kOption:
      option = app.add_option(names, help);
      option->type_name(std::string(argument.value_name));
      option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      break;
    case kCommandNames:
      option = app.add_option(names, help);
      option->type_name(std::string(argument.value_name));
      option->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      option->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            if (!commands::parse_command_name(value)) throw InvalidCommandName(value);
            return {};
          },
          "", "command name"));
      break;
  }
  option->required(argument.required);
}

}  // namespace

InvalidCommandName::InvalidCommandName(const std::string& value)
    : CLI::ParseError("InvalidCommandName", "Invalid command name: " + value, 2) {}

std::string ArgumentSpec::cli_name() const {
  return std::string(form == kPositional ? value_name : long_name);
}

const ArgumentSpec* SubcommandSpec::find(std::string_view identifier) const {
  auto it = std::ranges::find(arguments, identifier, &ArgumentSpec::identifier);
  return it == arguments.end() ? nullptr : &*it;
}

std::span<const SubcommandSpec> subcommands() { return kSubcommands; }

const SubcommandSpec* find_subcommand(std::string_view name) {
  auto it = std::ranges::find(kSubcommands, name, &SubcommandSpec::name);
  return it == std::end(kSubcommands) ? nullptr : &*it;
}

std::unique_ptr<CLI::App> build_root_command(std::string_view program_name,
                                             std::string_view only, bool root_options) {
  auto wanted = [only](std::string_view name) { return only.empty() || only == name; };
  auto root = std::make_unique<CLI::App>(std::string(kShortDescription), std::string(program_name));
  // Subcommands copy these settings of their parent when they are added.
  root->formatter(std::make_shared<HelpFormatter>());
  root->require_subcommand(1);
  // A word like "/git" is an argument on every system, not a Windows-style
  // option (the parser's default on Windows).
  root->allow_windows_style_options(false);
  // They would copy the root's help flags too, only to have them replaced:
  // the root gets its own after them.
  root->set_help_flag();

  for (const SubcommandSpec& subcommand : kSubcommands) {
    if (!wanted(subcommand.name)) continue;
    CLI::App* sub =
        root->add_subcommand(std::string(subcommand.name), std::string(subcommand.description));
    set_subcommand_help_flags(*sub);
    for (const ArgumentSpec& argument : subcommand.arguments) add_argument(*sub, argument);
  }
  if (wanted(kHelpCommand)) {
    CLI::App* help = root->add_subcommand(
        std::string(kHelpCommand), "Print this message or the help of the given subcommand(s)");
    set_subcommand_help_flags(*help);
    const std::string topic_help = "The subcommand whose help to print";
    help->add_option("COMMAND", topic_help)->type_name("");
  }

  if (!root_options) return root;
  root->set_help_flag("-h", std::string(kShortHelpHelp));
  root->set_help_all_flag("--help", std::string(kLongHelpHelp));
  root->set_version_flag("-V,--version", std::string(kVersionText), "Print version");
  return root;
}

}  // namespace pelk::main
