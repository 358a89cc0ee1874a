// The folder of the real-data archives (the Main and Extras buckets,
// JSONTestSuite) that some tests read and skip without.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace pelk::test_support {

// $PELK_SHARED_DATA_DIR when it is set and not empty, else the folder the
// build was configured with (the PELK_SHARED_DATA_DIR cache variable).
inline std::filesystem::path shared_data_dir() {
  if (const char* env = std::getenv("PELK_SHARED_DATA_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
  return PELK_SHARED_DATA_DIR;
}

}  // namespace pelk::test_support
