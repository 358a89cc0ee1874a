// hello_runtime: `hello` linked as pelk is, with all of pelk in it, the
// reference for what pelk does for `pelk hook` itself. It is the same
// program up to main: the same libraries and code, laid out alike, and the
// same start-up (libstdc++'s streams and CLI11's globals are initialised
// before main). Then, instead of pelk's entry (which
// it keeps but never calls), it writes the same PowerShell line with one
// write: no command line is parsed, no pool is started, no root is looked up.
#include "hello_text.h"
#include "main/entry.h"

int main(int argc, char** argv) {
  if (argc > 1000000)
    return pelk::entry(argc, argv);
  return pelk::bench::write_hook_text();
}
