#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "commands/command_names.h"
#include "main/grammar.h"

namespace pelk::main {
namespace {

using commands::Commands;
using commands::CommandsRaw;

std::unexpected<ConversionError> missing_argument(std::string_view identifier) {
  return std::unexpected(ConversionError{
      ConversionError::Kind::kMissingRequiredArgument,
      "The following required argument was not provided: " + std::string(identifier)});
}

// Reads the arguments of one parsed subcommand by identifier. The form asked
// for must be the form the table declares; anything else is a bug in the
// caller, and the program stops.
class ArgumentReader {
 public:
  ArgumentReader(const CLI::App& app, const SubcommandSpec& grammar)
      : app_(app), grammar_(grammar) {}

  std::expected<std::string, ConversionError> text(std::string_view identifier) const {
    const CLI::Option* option = find(identifier, ArgumentForm::kPositional);
    if (option == nullptr || option->count() == 0) return missing_argument(identifier);
    return option->results().front();
  }

  std::optional<std::string> optional_text(std::string_view identifier) const {
    const CLI::Option* option = find(identifier, ArgumentForm::kPositional, ArgumentForm::kOption);
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return option->results().front();
  }

  std::expected<bool, ConversionError> flag(std::string_view identifier) const {
    const CLI::Option* option = find(identifier, ArgumentForm::kFlag);
    if (option == nullptr) return missing_argument(identifier);
    return option->count() > 0;
  }

  // The values in command-line order; the parse has already rejected any that
  // is not a subcommand name.
  std::vector<CommandsRaw> command_names(std::string_view identifier) const {
    std::vector<CommandsRaw> names;
    const CLI::Option* option = find(identifier, ArgumentForm::kCommandNames);
    if (option == nullptr) return names;
    for (const std::string& value : option->results()) {
      if (auto name = commands::parse_command_name(value)) names.push_back(*name);
    }
    return names;
  }

 private:
  const CLI::Option* find(std::string_view identifier, ArgumentForm form,
                          std::optional<ArgumentForm> or_form = std::nullopt) const {
    const ArgumentSpec* argument = grammar_.find(identifier);
    if (argument == nullptr) return nullptr;
    if (argument->form != form && argument->form != or_form) std::abort();
    return app_.get_option_no_throw(argument->cli_name());
  }

  const CLI::App& app_;
  const SubcommandSpec& grammar_;
};

template <class T>
using Converted = std::expected<T, ConversionError>;

Converted<Commands> read_record(CommandsRaw command, const ArgumentReader& in) {
  switch (command) {
    case CommandsRaw::Search: {
      auto pattern = in.text("pattern");
      if (!pattern) return std::unexpected(pattern.error());
      auto case_sensitive = in.flag("case_sensitive");
      if (!case_sensitive) return std::unexpected(case_sensitive.error());
      auto bucket = in.optional_text("bucket");
      auto installed = in.flag("installed");
      if (!installed) return std::unexpected(installed.error());
      return commands::search::Args{std::move(*pattern), *case_sensitive, std::move(bucket),
                                    *installed};
    }
    case CommandsRaw::List: {
      auto pattern = in.optional_text("pattern");
      auto bucket = in.optional_text("bucket");
      auto json = in.flag("json");
      if (!json) return std::unexpected(json.error());
      return commands::list::Args{std::move(pattern), std::move(bucket), *json};
    }
    case CommandsRaw::Hook: {
      auto disable = in.command_names("disable");
      auto nix = in.flag("nix");
      if (!nix) return std::unexpected(nix.error());
      return commands::hook::Args{std::move(disable), *nix};
    }
    case CommandsRaw::UnusedBuckets:
      return commands::unused_buckets::Args{};
    case CommandsRaw::Describe: {
      auto package = in.text("package");
      if (!package) return std::unexpected(package.error());
      auto bucket = in.optional_text("bucket");
      return commands::describe::Args{std::move(*package), std::move(bucket)};
    }
  }
  std::abort();
}

const CLI::App* find_child(const CLI::App& app, std::string_view name) {
  auto children =
      app.get_subcommands([name](const CLI::App* child) { return child->get_name() == name; });
  return children.empty() ? nullptr : children.front();
}

// The subcommand the parse stopped in: the last one chosen, or the root.
const CLI::App& innermost(const CLI::App& root) {
  const CLI::App* app = &root;
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return *app;
}

// The name of `app` in usage lines: its path from the root ("pelk hook").
std::string usage_name(const CLI::App& app) {
  std::string name = app.get_name();
  for (const CLI::App* parent = app.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  return name;
}

EarlyExit command_line_error(const CLI::App& app, std::string_view message) {
  std::string text = "error: ";
  text += message;
  text += "\n\n";
  text += CLI::Formatter().make_usage(&app, usage_name(app));
  text += "\nFor more information, try '--help'.\n";
  return EarlyExit{kCommandLineErrorStatus, "", std::move(text)};
}

// `pelk help [COMMAND]`: the help of COMMAND, or the root's long help.
EarlyExit help_for(const CLI::App& help, std::string_view program) {
  auto root = build_root_command(program);
  const CLI::Option* topic = help.get_option_no_throw("COMMAND");
  if (topic == nullptr || topic->count() == 0) {
    root->description(std::string(kLongDescription));
    return EarlyExit{0, root->help(), ""};
  }
  const std::string& name = topic->results().front();
  const CLI::App* sub = find_child(*root, name);
  if (sub == nullptr) {
    return command_line_error(help, "The subcommand '" + name + "' wasn't recognized");
  }
  return EarlyExit{0, sub->help(std::string(program)), ""};
}

// The argument of `sub` that `word` names with a value joined by "="
// ("-b=main", "--json=true"), or null.
const ArgumentSpec* joined_argument(const SubcommandSpec& sub, std::string_view word) {
  std::size_t equals = word.find('=');
  if (!word.starts_with('-') || equals == std::string_view::npos) return nullptr;
  std::string_view name = word.substr(0, equals);
  auto it = std::ranges::find_if(sub.arguments, [name](const ArgumentSpec& argument) {
    return argument.form != ArgumentForm::kPositional &&
           (name == argument.short_name || name == argument.long_name);
  });
  return it == sub.arguments.end() ? nullptr : &*it;
}

struct WordError {
  std::string subcommand;
  std::string message;
};

// The words as CLI11 is to read them, last one first. Some forms are read
// here because CLI11 reads them otherwise: "-b=main" is the value "main" as
// for "--bucket=main" (CLI11 would take "=main"), "--bucket=" is the empty
// value (CLI11 would take the next word), and a flag with a joined
// value ("--json=true") is an error (CLI11 would accept "true"). Words after
// "--" are left alone. Fails with the subcommand and the message.
std::expected<std::vector<std::string>, WordError> prepare_words(
    std::span<const std::string> words) {
  std::vector<std::string> prepared;
  const SubcommandSpec* sub = nullptr;  // root options come before the subcommand
  bool options_ended = false;
  for (const std::string& word : words) {
    if (word == "--") options_ended = true;
    if (sub == nullptr) {
      sub = find_subcommand(word);
    } else if (const ArgumentSpec* argument =
                   options_ended ? nullptr : joined_argument(*sub, word)) {
      std::size_t equals = word.find('=');
      if (argument->form == ArgumentForm::kFlag) {
        return std::unexpected(WordError{
            std::string(sub->name), "The flag '" + word.substr(0, equals) + "' takes no value"});
      }
      if (equals + 1 == word.size()) {  // "--bucket=", "-b=": the empty value
        prepared.push_back(word.substr(0, equals));
        prepared.emplace_back();
        continue;
      }
      if (equals == 2) {  // "-b=main" as "--bucket=main", which CLI11 reads itself
        prepared.push_back(std::string(argument->long_name) + word.substr(2));
        continue;
      }
    }
    prepared.push_back(word);
  }
  std::ranges::reverse(prepared);
  return prepared;
}

}  // namespace

EarlyExit root_command_line_error(std::string_view message) {
  return command_line_error(*build_root_command(), message);
}

std::expected<Commands, ConversionError> convert(const CLI::App& root) {
  std::vector<CLI::App*> chosen = root.get_subcommands();
  if (chosen.empty()) {
    return std::unexpected(ConversionError{ConversionError::Kind::kMissingSubcommand,
                                           "A subcommand is required but one was not provided."});
  }
  const CLI::App& sub = *chosen.front();
  std::optional<CommandsRaw> command = commands::parse_command_name(sub.get_name());
  const SubcommandSpec* grammar = find_subcommand(sub.get_name());
  if (!command || grammar == nullptr) {
    return std::unexpected(
        ConversionError{ConversionError::Kind::kUnrecognizedSubcommand,
                        "The subcommand '" + sub.get_name() + "' wasn't recognized"});
  }
  return read_record(*command, ArgumentReader(sub, *grammar));
}

namespace {

// The program's name in usage lines: the file name it was started by
// ("pelk", "pelk.exe"), without its folder.
std::string program_name(std::span<const std::string> args) {
  if (args.empty()) return std::string(kProgramName);
  std::string_view path = args.front();
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string(kProgramName) : std::string(name);
}

// The subcommand the parser will choose, if any: the first word that names
// one, before any "--" (the root's own options take no values, so no such
// word can be an option's value).
std::string_view chosen_subcommand(std::span<const std::string> words) {
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == kHelpCommand || find_subcommand(word) != nullptr) return word;
  }
  return {};
}

}  // namespace

std::variant<Commands, EarlyExit> parse_command_line(std::span<const std::string> args) {
  const std::string program = program_name(args);
  if (args.size() <= 1) {
    return EarlyExit{kCommandLineErrorStatus, "", build_root_command(program)->help()};
  }
  // Only the chosen subcommand is built in full, and the root's options only
  // where words come before it.
  const std::string_view subcommand = chosen_subcommand(args.subspan(1));
  auto root =
      build_root_command(program, subcommand, subcommand.empty() || args[1] != subcommand);

  auto words = prepare_words(args.subspan(1));
  if (!words) {
    return command_line_error(*find_child(*root, words.error().subcommand), words.error().message);
  }
  // The help of the subcommand chosen, or else of the whole grammar.
  auto help = [&](bool long_form) {
    const bool in_subcommand = !root->get_subcommands().empty();
    auto whole = in_subcommand ? nullptr : build_root_command(program);
    CLI::App& app = in_subcommand ? *root : *whole;
    if (long_form) app.description(std::string(kLongDescription));
    return EarlyExit{0, app.help(), ""};
  };
  try {
    root->parse(*words);
  } catch (const CLI::CallForHelp&) {
    return help(false);
  } catch (const CLI::CallForAllHelp&) {
    return help(true);
  } catch (const CLI::CallForVersion& version) {
    return EarlyExit{0, std::string(version.what()) + "\n", ""};
  } catch (const InvalidCommandName& invalid) {
    return EarlyExit{kCommandLineErrorStatus, "", std::string(invalid.what()) + "\n"};
  } catch (const CLI::ParseError& error) {
    const CLI::App& where = innermost(*root);
    if (&where != root.get()) return command_line_error(where, error.what());
    const auto whole = build_root_command(program);
    if (root->remaining_size() > 0) {
      // CLI11 finds the subcommand missing before it finds the word that
      // should have been one; the word is the better report.
      std::string word = root->remaining().front();
      return command_line_error(*whole, word.starts_with('-')
                                            ? "The following argument was not expected: " + word
                                            : "The subcommand '" + word + "' wasn't recognized");
    }
    return command_line_error(*whole, error.what());
  }

  std::vector<CLI::App*> chosen = root->get_subcommands();
  if (!chosen.empty() && chosen.front()->get_name() == kHelpCommand) {
    return help_for(*chosen.front(), program);
  }
  auto converted = convert(*root);
  if (!converted)
    return command_line_error(*build_root_command(program), converted.error().message);
  return std::move(*converted);
}

}  // namespace pelk::main
