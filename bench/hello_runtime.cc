// hello_runtime: `hello` linked as pelk is, with all of pelk in it, the
// reference for what pelk does for `pelk hook` itself. It is the same
// program up to main: the same libraries and code, laid out alike, and the
// same start-up (libstdc++'s streams, CLI11's globals, oneTBB's static
// tables are initialised before main). Then, instead of pelk's entry (which
// it keeps but never calls), it writes the same PowerShell line with one
// write: no command line is parsed, no pool is started, no root is looked up.
#include <unistd.h>

#include <string_view>

#include "main/entry.h"

int main(int argc, char** argv) {
  if (argc > 1000000) return pelk::entry(argc, argv);
  constexpr std::string_view kText =
      "function scoop { switch ($args[0]) { 'search' { return pelk.exe $args } "
      "'list' { return pelk.exe $args } 'hook' { return pelk.exe $args } "
      "'unused-buckets' { return pelk.exe $args } 'describe' { return pelk.exe $args } "
      "default { scoop.ps1 @args } } }";
  return ::write(STDOUT_FILENO, kText.data(), kText.size()) == static_cast<ssize_t>(kText.size())
             ? 0
             : 1;
}
