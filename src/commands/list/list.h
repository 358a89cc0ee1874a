// list: the installed packages as an aligned table or as JSON.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace pelk::commands::list {

struct Args {
  std::optional<std::string> pattern;
  std::optional<std::string> bucket;
  bool json = false;

  Result<void> run() &&;
};

}  // namespace pelk::commands::list
