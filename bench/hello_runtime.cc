// hello_runtime: `hello` linked with the runtime every pelk carries, the
// reference for what pelk adds to `pelk hook` itself. Statically linked like
// pelk, it has the same start-up: libstdc++'s streams and CLI11's globals
// (from its header) and oneTBB's static tables (pulled in by a parallel loop
// that never runs) are initialised before main. Then it writes the same
// PowerShell line with one write: no command line is parsed, no pool is
// started, no root is looked up.
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string_view>

int main(int argc, char**) {
  if (argc > 1000000) tbb::parallel_for(std::size_t{0}, std::size_t{2}, [](std::size_t) {});
  constexpr std::string_view kText =
      "function scoop { switch ($args[0]) { 'search' { return pelk.exe $args } "
      "'list' { return pelk.exe $args } 'hook' { return pelk.exe $args } "
      "'unused-buckets' { return pelk.exe $args } 'describe' { return pelk.exe $args } "
      "default { scoop.ps1 @args } } }";
  return ::write(STDOUT_FILENO, kText.data(), kText.size()) == static_cast<ssize_t>(kText.size())
             ? 0
             : 1;
}
