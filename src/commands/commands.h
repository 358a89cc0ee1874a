// The parsed command line: one Commands value per run, and its dispatch.
#pragma once

#include <cstddef>
#include <type_traits>
#include <variant>

#include "commands/command_names.h"
#include "commands/describe/describe.h"
#include "commands/hook/hook.h"
#include "commands/list/list.h"
#include "commands/search/search.h"
#include "commands/unused_buckets/unused_buckets.h"
#include "util/error.h"

namespace pelk::commands {

// One variant per subcommand, in the order of CommandsRaw.
using Commands =
    std::variant<search::Args, list::Args, hook::Args, unused_buckets::Args, describe::Args>;

static_assert(std::variant_size_v<Commands> == kAllCommands.size());

namespace internal {

template <class Args, std::size_t I = 0>
consteval CommandsRaw command_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Commands>, Args>) {
    return kAllCommands[I];
  } else {
    return command_of<Args, I + 1>();
  }
}

}  // namespace internal

// The subcommand whose record is `Args`: the variant's position is the
// CommandsRaw value's.
template <class Args>
inline constexpr CommandsRaw kCommandOf = internal::command_of<Args>();

// Runs the chosen subcommand, consuming it, and returns its outcome unchanged.
Result<void> run(Commands command);

}  // namespace pelk::commands
