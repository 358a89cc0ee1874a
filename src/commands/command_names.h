// CommandsRaw: a subcommand without its arguments.
//
// Its values are the positions of the subcommands in commands::kSubcommands
// (commands/commands.h), which also gives their names (name_of) and the
// list of all of them (kAllCommands): declared here on its own so that an
// argument record can hold one.
#pragma once

#include <cstdint>

namespace pelk::commands {

enum class CommandsRaw : std::uint8_t {};

}  // namespace pelk::commands
