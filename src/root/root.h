// The Scoop root directory: where buckets/ and apps/ live.
//
// The root is $SCOOP when that variable is set (even to the empty string; the
// value is taken as it is), else <home>/scoop. It must exist and is returned
// canonical (absolute, links resolved, plain drive-letter form on Windows
// where that names the same file). get_scoop_path() computes it once per run
// and hands the same value to every caller; it is thread-safe.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "util/error.h"

namespace pelk::root {

// The root, computed on the first call and shared by all later calls (also
// from worker threads). Fails with "Scoop path does not exist" when nothing
// exists at the candidate, with "failed to find real path to scoop: <system
// error>" when it cannot be canonicalised, and with "could not determine the
// home directory" when SCOOP is unset and the home directory is unknown.
Result<platform::Path> get_scoop_path();

// The same computation, done afresh on every call (reads the environment and
// the file system each time).
Result<platform::Path> find_scoop_path();

}  // namespace pelk::root
