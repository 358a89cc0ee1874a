/*
 * Writes the failure to standard error and flushes it before abort(), which need not flush
 * streams.
 */
#include "util/check.h"

#include <cstdio>
#include <cstdlib>

namespace pelk::util {

void check_failed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace pelk::util
