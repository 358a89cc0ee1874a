// hello: the bare reference for `pelk hook`, a statically linked process
// that writes the same PowerShell line with one write and does nothing else
// (no shared libraries, no C++ streams, no work pool, no root lookup, no
// argument parsing).
#include "hello_text.h"

int main() {
  return pelk::bench::write_hook_text();
}
