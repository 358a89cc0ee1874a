// The subcommands, one row each, and CommandsRaw: a subcommand without its
// arguments.
//
// PELK_SUBCOMMANDS is the one list of the subcommands, in the order of the
// help listing. A row is X(Value, folder, "name", "description"): the
// CommandsRaw value, the folder under commands/ whose Args is the
// subcommand's argument record, its name on the command line (the text form
// of the value) and its help text. Everything else that lists the
// subcommands is derived from it: CommandsRaw's values here, and in
// commands/commands.h the table kSubcommands, the Commands variant, the
// names and kAllCommands; main/grammar.cc adds the arguments of each record.
// A new subcommand is a new row here and, when it takes arguments, their
// table in the grammar.
//
// The list lives here on its own, without the records, so that an argument
// record can hold a CommandsRaw.
#pragma once

#include <cstdint>

// clang-format off
#define PELK_SUBCOMMANDS(X)                                                   \
  X(Search, search, "search", "Search for a package")                         \
  X(List, list, "list", "List all installed packages")                        \
  X(Hook, hook, "hook", "Generate PowerShell hook")                           \
  X(UnusedBuckets, unused_buckets, "unused-buckets",                          \
    "Find buckets that do not have any installed packages")                   \
  X(Describe, describe, "describe", "Describe a package")
// clang-format on

namespace pelk::commands {

// One value per row of PELK_SUBCOMMANDS, in its order: a value is also the
// position of its row in kSubcommands.
enum class CommandsRaw : std::uint8_t {
#define PELK_COMMANDS_RAW_VALUE(value, folder, name, description) value,
  PELK_SUBCOMMANDS(PELK_COMMANDS_RAW_VALUE)
#undef PELK_COMMANDS_RAW_VALUE
};

}  // namespace pelk::commands
