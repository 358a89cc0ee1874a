// CLI11, as the command line's files include it.
//
// CLI11 includes <iostream> only to name std::cout and std::cerr as default
// arguments of functions pelk never calls. With GCC's library before 13,
// every file that includes <iostream> also holds a static object that sets
// up the eight standard streams and the locale at start-up: in a process as
// short as `pelk list` a measurable part of its time, for streams it never
// writes to (its output goes through platform/output.h). Here the header's
// declarations are made without that object. Nothing of pelk may use the
// standard streams: where libstdc++ sets them up only with that object,
// they would not be set up at all.
#pragma once

#include <version>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#include <istream>
#include <ostream>

#define _GLIBCXX_IOSTREAM 1
// clang-format off
namespace std {
_GLIBCXX_BEGIN_NAMESPACE_VERSION
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
_GLIBCXX_END_NAMESPACE_VERSION
}  // namespace std
// clang-format on
#endif

#include <CLI/CLI.hpp>
