/*
 * Dispatches a parsed command by running the variant's active alternative as an rvalue.
 */
#include "commands/commands.h"

#include <utility>

namespace pelk::commands {

Result<void> run(Commands command) {
  return std::visit([](auto&& args) { return std::move(args).run(); }, std::move(command));
}

}  // namespace pelk::commands
