#include "main/entry.h"

#include <utility>
#include <variant>

#include "commands/commands.h"
#include "main/command_line.h"
#include "main/report.h"
#include "platform/output.h"
#include "platform/platform.h"

namespace pelk {

int entry(int argc, char** argv) {
  platform::init_process();

  const platform::Arguments args = platform::arguments(argc, argv);
  auto parsed = args.invalid ? std::variant<commands::Commands, main::EarlyExit>(
                                   main::root_command_line_error(args.words, args.invalid->message))
                             : main::parse_command_line(args.words);
  if (auto* early = std::get_if<main::EarlyExit>(&parsed)) {
    if (!early->out.empty()) {
      // Help or version that cannot be written is not a success.
      if (auto written = platform::write_stdout(early->out); !written) {
        (void)platform::write_stderr(main::format_report(platform::stdout_error(written.error())));
        return 1;
      }
    }
    // A failure to write a command-line error changes nothing: it is one already.
    if (!early->err.empty())
      (void)platform::write_stderr(early->err);
    return early->status;
  }

  auto outcome = commands::run(std::get<commands::Commands>(std::move(parsed)));
  // A report that workers could not write fails a command that went well
  // otherwise: its output is not all there.
  if (outcome) {
    if (auto lost = platform::stdout_failure())
      outcome = std::unexpected(std::move(*lost));
  }
  if (!outcome) {
    // A failure to write the report changes nothing: the status is 1 either way.
    (void)platform::write_stderr(main::format_report(outcome.error()));
    return 1;
  }
  return 0;
}

}  // namespace pelk
