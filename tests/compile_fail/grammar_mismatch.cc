// Argument tables that break the grammar's rules. tests/CMakeLists.txt builds
// this file once per PELK_MISMATCH: 0 is a table that keeps the rules and
// must compile; every other value must fail to compile with its message.
#include "main/argument_defs.h"

namespace pelk::main::defs {
namespace {

namespace hook = commands::hook;
namespace list = commands::list;
namespace search = commands::search;

constexpr ArgumentDef kArguments[] = {
    positional<&search::Args::pattern>("PATTERN", ""),
    flag<&search::Args::installed>("-I", "--installed", ""),
    option<&search::Args::bucket>("-b", "--bucket", "BUCKET", ""),
#if PELK_MISMATCH == 1
    flag<&search::Args::pattern>("-p", "--pattern", ""),
#elif PELK_MISMATCH == 2
    option<&search::Args::case_sensitive>("-C", "--case-sensitive", "C", ""),
#elif PELK_MISMATCH == 3
    positional<&search::Args::installed>("INSTALLED", ""),
#elif PELK_MISMATCH == 4
    command_names<&search::Args::bucket>("-D", "--disable", "DISABLE", ""),
#elif PELK_MISMATCH == 5
    option<&list::Args::bucket>("-B", "--list-bucket", "BUCKET", ""),
#elif PELK_MISMATCH == 6
    command_names<&hook::Args::disable>("-D", "--disable", "DISABLE", ""),
#endif
};

[[maybe_unused]] constexpr SubcommandDef kSearch = subcommand<search::Args>(kArguments);

}  // namespace
}  // namespace pelk::main::defs
