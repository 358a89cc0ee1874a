// hook: print the shell function that routes scoop subcommands to pelk.
#pragma once

#include <vector>

#include "commands/command_names.h"
#include "util/error.h"

namespace pelk::commands::hook {

struct Args {
  std::vector<CommandsRaw> disable;
  bool nix = false;

  Result<void> run() &&;
};

}  // namespace pelk::commands::hook
