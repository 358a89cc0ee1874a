// search: find manifests whose path matches an expression, grouped by bucket.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace pelk::commands::search {

struct Args {
  std::string pattern;
  bool case_sensitive = false;
  std::optional<std::string> bucket;
  bool installed = false;

  Result<void> run() &&;
};

}  // namespace pelk::commands::search
