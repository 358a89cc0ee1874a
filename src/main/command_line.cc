#include "main/command_line.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "main/grammar.h"
#include "util/check.h"

namespace pelk::main {
namespace {

using commands::Commands;

// The record of the subcommand `parsed`, parsed under `grammar`. Every
// argument of the table is built into the subcommand it belongs to.
Commands read_record(const CLI::App& parsed, const SubcommandDef& grammar) {
  Commands record = grammar.empty_record();
  for (const ArgumentDef& argument : grammar.arguments) {
    const CLI::Option* option = parsed.get_option_no_throw(argument.cli_name());
    PELK_CHECK(option != nullptr);
    argument.store(*option, record);
  }
  return record;
}

const CLI::App* find_child(const CLI::App& app, std::string_view name) {
  auto children =
      app.get_subcommands([name](const CLI::App* child) { return child->get_name() == name; });
  return children.empty() ? nullptr : children.front();
}

// The subcommand the parse stopped in: the last one chosen, or the root.
const CLI::App& innermost(const CLI::App& root) {
  const CLI::App* app = &root;
  while (!app->get_subcommands().empty())
    app = app->get_subcommands().front();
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
const ArgumentDef* joined_argument(const SubcommandDef& sub, std::string_view word) {
  std::size_t equals = word.find('=');
  if (!word.starts_with('-') || equals == std::string_view::npos)
    return nullptr;
  std::string_view name = word.substr(0, equals);
  auto it = std::ranges::find_if(sub.arguments, [name](const ArgumentDef& argument) {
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
  const SubcommandDef* sub = nullptr;  // root options come before the subcommand
  bool options_ended = false;
  for (const std::string& word : words) {
    if (word == "--")
      options_ended = true;
    if (sub == nullptr) {
      sub = find_subcommand(word);
    } else if (const ArgumentDef* argument =
                   options_ended ? nullptr : joined_argument(*sub, word)) {
      std::size_t equals = word.find('=');
      if (argument->form == ArgumentForm::kFlag) {
        return std::unexpected(WordError{
            std::string(sub->name()), "The flag '" + word.substr(0, equals) + "' takes no value"});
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

std::expected<Commands, ConversionError> convert(const CLI::App& root) {
  std::vector<CLI::App*> chosen = root.get_subcommands();
  if (chosen.empty()) {
    return std::unexpected(ConversionError{ConversionError::Kind::kMissingSubcommand,
                                           "A subcommand is required but one was not provided."});
  }
  const CLI::App& sub = *chosen.front();
  const SubcommandDef* grammar = find_subcommand(sub.get_name());
  if (grammar == nullptr) {
    return std::unexpected(
        ConversionError{ConversionError::Kind::kUnrecognizedSubcommand,
                        "The subcommand '" + sub.get_name() + "' wasn't recognized"});
  }
  return read_record(sub, *grammar);
}

namespace {

// The program's name in usage lines: the file name it was started by
// ("pelk", "pelk.exe"), without its folder.
std::string program_name(std::span<const std::string> args) {
  if (args.empty())
    return std::string(kProgramName);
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
    if (word == "--")
      break;
    if (word == kHelpCommand || find_subcommand(word) != nullptr)
      return word;
  }
  return {};
}

// The record of a command line that names a subcommand and has nothing
// after it but plain words (none that begins with "-"), as many as the
// subcommand has positionals or fewer but none that it requires: each word
// the value of the next positional, as the parser reads it. Read without the
// parser, whose grammar costs more to build than the search that most such
// lines ask for. nullopt for every other command line.
std::optional<Commands> read_plain(std::span<const std::string> words) {
  if (words.empty())
    return std::nullopt;
  const SubcommandDef* sub = find_subcommand(words.front());
  if (sub == nullptr)
    return std::nullopt;
  const std::span<const std::string> values = words.subspan(1);
  if (std::ranges::any_of(values, [](const std::string& w) { return w.starts_with('-'); }))
    return std::nullopt;
  Commands record = sub->empty_record();
  std::size_t next = 0;
  for (const ArgumentDef& argument : sub->arguments) {
    if (argument.form != ArgumentForm::kPositional)
      continue;
    if (next < values.size())
      argument.store_word(values[next++], record);
    else if (argument.required)
      return std::nullopt;
  }
  if (next != values.size())
    return std::nullopt;
  return record;
}

}  // namespace

EarlyExit root_command_line_error(std::span<const std::string> args, std::string_view message) {
  return command_line_error(*build_root_command(program_name(args)), message);
}

std::variant<Commands, EarlyExit> parse_command_line(std::span<const std::string> args) {
  const std::string program = program_name(args);
  if (args.size() <= 1) {
    return EarlyExit{kCommandLineErrorStatus, "", build_root_command(program)->help()};
  }
  if (auto plain = read_plain(args.subspan(1)))
    return std::move(*plain);
  // Only the chosen subcommand is built in full, and the root's options only
  // where words come before it.
  const std::string_view subcommand = chosen_subcommand(args.subspan(1));
  auto root = build_root_command(program, subcommand, subcommand.empty() || args[1] != subcommand);

  auto words = prepare_words(args.subspan(1));
  if (!words) {
    return command_line_error(*find_child(*root, words.error().subcommand), words.error().message);
  }
  // The help of the subcommand chosen, or else of the whole grammar.
  auto help = [&](bool long_form) {
    const bool in_subcommand = !root->get_subcommands().empty();
    auto whole = in_subcommand ? nullptr : build_root_command(program);
    CLI::App& app = in_subcommand ? *root : *whole;
    if (long_form)
      app.description(std::string(kLongDescription));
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
    if (&where != root.get())
      return command_line_error(where, error.what());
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
