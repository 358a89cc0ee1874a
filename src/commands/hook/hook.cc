#include "commands/hook/hook.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "platform/output.h"

namespace pelk::commands::hook {
namespace {

// Every subcommand in its fixed order, less every one in `disable`.
std::vector<CommandsRaw> enabled_commands(const std::vector<CommandsRaw>& disable) {
  std::vector<CommandsRaw> enabled;
  for (CommandsRaw command : kAllCommands) {
    if (std::ranges::find(disable, command) == disable.end())
      enabled.push_back(command);
  }
  return enabled;
}

// The shell function that sends the `enabled` subcommands of scoop to
// pelk.exe and everything else to Scoop: PowerShell (one line, no final line
// feed), or with `nix` a POSIX shell function.
std::string hook_text(const std::vector<CommandsRaw>& enabled, bool nix) {
  std::string text;
  if (nix) {
    // The arguments and the path of the real scoop are quoted so that words
    // with spaces or glob characters reach the command unchanged.
    text += "export SCOOP_EXEC=$(which scoop)\n";
    text += "scoop () {\n  case $1 in\n";
    for (CommandsRaw command : enabled) {
      text += "      (";
      text += name_of(command);
      text += ") pelk.exe \"$@\" ;;\n";
    }
    text += "      (*) \"$SCOOP_EXEC\" \"$@\" ;;\n";
    text += "  esac\n}\n";
  } else {
    text += "function scoop { switch ($args[0]) { ";
    for (CommandsRaw command : enabled) {
      text += "'";
      text += name_of(command);
      text += "' { return pelk.exe $args } ";
    }
    text += "default { scoop.ps1 @args } } }";
  }
  return text;
}

}  // namespace

Result<void> Args::run() && {
  platform::OutputBuffer out;
  out.append(hook_text(enabled_commands(disable), nix));
  return out.flush();
}

}  // namespace pelk::commands::hook
