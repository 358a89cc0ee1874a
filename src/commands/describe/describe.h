// describe: description, version, homepage and license of a package.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace pelk::commands::describe {

struct Args {
  std::string package;
  std::optional<std::string> bucket;

  Result<void> run() &&;
};

}  // namespace pelk::commands::describe
