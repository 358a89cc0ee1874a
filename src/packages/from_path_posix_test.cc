// Loader cases that need POSIX file kinds.
#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "packages/manifest/manifest.h"
#include "support/temp_tree.h"

namespace pelk::packages {
namespace {

namespace fs = std::filesystem;

// A FIFO with no writer must fail at once instead of waiting for one.
TEST(FromPathPosix, FifoIsAnErrorNotAHang) {
  const test_support::TempTree tree("pelk-fifo");
  const fs::path fifo = tree.path() / "manifest.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto m = manifest::Manifest::from_path(
      fifo, [](std::string_view report) { ADD_FAILURE() << "reported: " << report; });
  EXPECT_FALSE(m);
}

}  // namespace
}  // namespace pelk::packages
