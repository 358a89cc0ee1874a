// PELK_CHECK: an invariant that stays checked in every build.
//
// A state the code treats as impossible is a programming error, never a user
// error: PELK_CHECK(condition) prints "<file>:<line>: check failed:
// <condition>" to standard error and aborts the process when `condition` is
// false. It costs one test and branch where it holds, so it may guard hot
// paths' entry points, but not their inner loops.
//
// PELK_UNREACHABLE() marks a place the code cannot get to, such as the end
// of a switch that returns for every value of its enumeration: it fails
// there as a check does, with "cannot get here".
#pragma once

namespace pelk::util {

// Prints the failed check and aborts. Out of line and cold, so that the
// check's call site stays small.
[[noreturn, gnu::cold]] void check_failed(const char* file, int line, const char* condition);

}  // namespace pelk::util

#define PELK_CHECK(condition)                                     \
  do {                                                            \
    if (!(condition)) [[unlikely]]                                \
      ::pelk::util::check_failed(__FILE__, __LINE__, #condition); \
  } while (false)

#define PELK_UNREACHABLE() ::pelk::util::check_failed(__FILE__, __LINE__, "cannot get here")
