// CommandsRaw: the five subcommand names without their arguments.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "util/check.h"

namespace pelk::commands {

enum class CommandsRaw { kSearch, kList, kHook, kUnusedBuckets, kDescribe };

inline constexpr std::array<CommandsRaw, 5> kAllCommands = {
    CommandsRaw::kSearch, CommandsRaw::kList, CommandsRaw::kHook, CommandsRaw::kUnusedBuckets,
    CommandsRaw::kDescribe};

// The text form: exactly the subcommand name.
constexpr std::string_view name_of(CommandsRaw command) {
  switch (command) {
    case CommandsRaw::kSearch:
      return "search";
    case CommandsRaw::kList:
      return "list";
    case CommandsRaw::kHook:
      return "hook";
    case CommandsRaw::kUnusedBuckets:
      return "unused-buckets";
    case CommandsRaw::kDescribe:
      return "describe";
  }
  PELK_CHECK(!"a CommandsRaw outside the enumeration");
}

// Accepts exactly the five names (case-sensitive, no trimming).
constexpr std::optional<CommandsRaw> parse_command_name(std::string_view text) {
  for (CommandsRaw command : kAllCommands) {
    if (name_of(command) == text) return command;
  }
  return std::nullopt;
}

}  // namespace pelk::commands
