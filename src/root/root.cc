/*
 * Chooses a candidate directory from the environment, checks and canonicalises it, and keeps the
 * outcome for the rest of the run.
 */
#include "root/root.h"

#include <string>

namespace pelk::root {

Result<platform::Path> find_scoop_path() {
  platform::Path candidate;
  if (auto scoop = platform::env_path("SCOOP")) {
    candidate = std::move(*scoop);
  } else if (auto home = platform::home_dir()) {
    candidate = std::move(*home) / "scoop";
  } else {
    return fail("could not determine the home directory");
  }
  candidate = platform::user_path(candidate);
  // Tested before canonical() so that a missing directory gets its own message.
  if (!platform::exists(candidate))
    return fail("Scoop path does not exist");
  auto resolved = platform::canonical(candidate);
  if (!resolved)
    return fail("failed to find real path to scoop: " + resolved.error().message);
  return resolved;
}

Result<platform::Path> get_scoop_path() {
  // Initialised once, thread-safely, by whichever thread asks first.
  static const Result<platform::Path> root = find_scoop_path();
  return root;
}

}  // namespace pelk::root
