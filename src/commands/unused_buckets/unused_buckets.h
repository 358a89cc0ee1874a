// unused-buckets: the buckets from which no installed package comes.
#pragma once

#include "util/error.h"

namespace pelk::commands::unused_buckets {

struct Args {
  Result<void> run() &&;
};

}  // namespace pelk::commands::unused_buckets
