// Loader cases that need POSIX file kinds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "packages/manifest/manifest.h"

namespace pelk::packages {
namespace {

namespace fs = std::filesystem;

// A FIFO with no writer must fail at once instead of waiting for one.
TEST(FromPathPosix, FifoIsAnErrorNotAHang) {
  std::random_device seed;
  const fs::path dir = fs::temp_directory_path() / ("pelk-fifo-" + std::to_string(seed()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "manifest.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStdout();
  auto m = manifest::Manifest::from_path(fifo);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(m);
  EXPECT_EQ(printed, "");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace pelk::packages
