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
  std::string_view name;
  switch (command) {
    case CommandsRaw::kSearch:
      name = "search";
      break;
    case CommandsRaw::kList:
      name = "list";
      break;
    case CommandsRaw::kHook:
      name = "hook";
      break;
    case CommandsRaw::kUnusedBuckets:
      name = "unused-buckets";
      break;
    case CommandsRaw::kDescribe:
      name = "describe";
      break;
  }
  PELK_CHECK(!name.empty());  // a value outside the enumeration
  return name;
}

// Accepts exactly the five names (case-sensitive, no trimming).
constexpr std::optional<CommandsRaw> parse_command_name(std::string_view text) {
  for (CommandsRaw command : kAllCommands) {
    if (name_of(command) == text)
      return command;
  }
  return std::nullopt;
}

}  // namespace pelk::commands
