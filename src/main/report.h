// The error report: how the entry prints an error that a command returned.
// A pure function; safe on any thread.
#pragma once

#include <string>

#include "util/error.h"

namespace pelk::main {

// "Error: " + message, then for causes "\n\nCaused by:" and one line per
// cause, outermost first: a single cause indented four spaces, several
// numbered from 0 ("    0: "). Continuation lines of a multi-line cause are
// indented to line up with its first line. Ends with one line feed.
std::string format_report(const Error& error);

}  // namespace pelk::main
