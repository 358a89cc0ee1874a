// The program entry: parse, convert, run one subcommand, report, exit.
#pragma once

namespace pelk {

// Runs the program on the process arguments and returns the exit status:
// 0 on success, 1 after printing the error report, 2 for a command-line error.
int entry(int argc, char** argv);

}  // namespace pelk
