// CommandsRaw: the five subcommand names without their arguments.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pelk::commands {

enum class CommandsRaw { Search, List, Hook, UnusedBuckets, Describe };

inline constexpr std::array<CommandsRaw, 5> kAllCommands = {
    CommandsRaw::Search, CommandsRaw::List, CommandsRaw::Hook, CommandsRaw::UnusedBuckets,
    CommandsRaw::Describe};

// The text form: exactly the subcommand name.
constexpr std::string_view name_of(CommandsRaw command) {
  switch (command) {
    case CommandsRaw::Search: return "search";
    case CommandsRaw::List: return "list";
    case CommandsRaw::Hook: return "hook";
    case CommandsRaw::UnusedBuckets: return "unused-buckets";
    case CommandsRaw::Describe: return "describe";
  }
  return "";
}

// Accepts exactly the five names (case-sensitive, no trimming).
constexpr std::optional<CommandsRaw> parse_command_name(std::string_view text) {
  for (CommandsRaw command : kAllCommands) {
    if (name_of(command) == text) return command;
  }
  return std::nullopt;
}

}  // namespace pelk::commands
