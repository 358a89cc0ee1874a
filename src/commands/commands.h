// What is derived from the list of subcommands (commands/command_names.h):
// the table of their records, the parsed command line (one Commands value per
// run) and its dispatch, and the names of CommandsRaw.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "commands/command_names.h"
#include "commands/describe/describe.h"
#include "commands/hook/hook.h"
#include "commands/list/list.h"
#include "commands/search/search.h"
#include "commands/unused_buckets/unused_buckets.h"
#include "util/check.h"
#include "util/error.h"

namespace pelk::commands {

// One row of kSubcommands: the subcommand's value, its name on the command
// line, its description (its help text) and, as the type, its argument record.
template <class Args>
struct Subcommand {
  using Record = Args;
  CommandsRaw command;
  std::string_view name;
  std::string_view description;
};

// The rows of PELK_SUBCOMMANDS (commands/command_names.h), in its order.
inline constexpr std::tuple kSubcommands{
#define PELK_SUBCOMMAND_ROW(value, folder, name, description) \
  Subcommand<folder::Args>{CommandsRaw::value, name, description},
    PELK_SUBCOMMANDS(PELK_SUBCOMMAND_ROW)
#undef PELK_SUBCOMMAND_ROW
};

inline constexpr std::size_t kCommandCount = std::tuple_size_v<decltype(kSubcommands)>;

namespace internal {

template <class Rows>
struct RecordsOf;
template <class... Args>
struct RecordsOf<const std::tuple<Subcommand<Args>...>> {
  using Variant = std::variant<Args...>;
};

inline constexpr auto kNames =
    std::apply([](const auto&... row) { return std::array{row.name...}; }, kSubcommands);
inline constexpr auto kDescriptions =
    std::apply([](const auto&... row) { return std::array{row.description...}; }, kSubcommands);

// The position of `command` in kSubcommands.
constexpr std::size_t index_of(CommandsRaw command) {
  const auto index = static_cast<std::size_t>(command);
  PELK_CHECK(index < kCommandCount);
  return index;
}

}  // namespace internal

// The parsed command line: the record of the chosen subcommand, one variant
// per row of kSubcommands, in its order.
using Commands = internal::RecordsOf<decltype(kSubcommands)>::Variant;

// The record of the subcommand at position `I` of kSubcommands.
template <std::size_t I>
using RecordAt = std::variant_alternative_t<I, Commands>;

// Every subcommand, in the order of kSubcommands.
inline constexpr std::array<CommandsRaw, kCommandCount> kAllCommands =
    std::apply([](const auto&... row) { return std::array{row.command...}; }, kSubcommands);

// The text form: exactly the subcommand name.
constexpr std::string_view name_of(CommandsRaw command) {
  return internal::kNames[internal::index_of(command)];
}

// The help text of the subcommand.
constexpr std::string_view description_of(CommandsRaw command) {
  return internal::kDescriptions[internal::index_of(command)];
}

// Accepts exactly the names of kSubcommands (case-sensitive, no trimming).
constexpr std::optional<CommandsRaw> parse_command_name(std::string_view text) {
  for (CommandsRaw command : kAllCommands) {
    if (name_of(command) == text)
      return command;
  }
  return std::nullopt;
}

namespace internal {

template <class Args, std::size_t I = 0>
consteval CommandsRaw command_of() {
  if constexpr (std::is_same_v<RecordAt<I>, Args>) {
    return kAllCommands[I];
  } else {
    return command_of<Args, I + 1>();
  }
}

}  // namespace internal

// The subcommand whose record is `Args`.
template <class Args>
inline constexpr CommandsRaw kCommandOf = internal::command_of<Args>();

// Runs the chosen subcommand, consuming it, and returns its outcome unchanged.
Result<void> run(Commands command);

}  // namespace pelk::commands
