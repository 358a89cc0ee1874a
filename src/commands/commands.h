// The parsed command line: one Commands value per run, and its dispatch.
#pragma once

#include <array>
#include <optional>
#include <string_view>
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
using Commands = std::variant<search::Args, list::Args, hook::Args, unused_buckets::Args,
                              describe::Args>;

// Runs the chosen subcommand, consuming it, and returns its outcome unchanged.
Result<void> run(Commands command);

}  // namespace pelk::commands
