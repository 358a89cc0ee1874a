#include "main/entry.h"

#include "platform/platform.h"

namespace pelk {

int entry(int argc, char** argv) {
  platform::init_process();
  (void)argc;
  (void)argv;
  return 2;
}

}  // namespace pelk
