// TempTree: a fresh directory for one test, removed with everything below it
// when the object goes, however the test ends (a failed ASSERT returns from
// the test body, and the destructor still runs). For tests only; one object
// is used on one thread.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace pelk::test_support {

class TempTree {
 public:
  // Removes the tree at the end. The default suits any tree that plain paths
  // can name; a test that makes names only verbatim paths can spell (Windows)
  // brings its own.
  using Remover = void (*)(const std::filesystem::path& root);

  // A new directory "<prefix>-<random>" in the system's temporary folder;
  // never one that already exists, whatever an earlier run left behind.
  explicit TempTree(std::string_view prefix, Remover remover = &remove_plain) : remover_(remover) {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const std::string stem = std::string(prefix) + "-" + std::to_string(seed()) + "-";
    for (int attempt = 0;; ++attempt) {
      path_ = base / (stem + std::to_string(attempt));
      if (std::filesystem::create_directory(path_))
        break;
    }
  }
  ~TempTree() { remover_(path_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to the file `name` below the tree, making its folders,
  // and returns the file's path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::ssize(bytes));
    return file;
  }

 private:
  static void remove_plain(const std::filesystem::path& root) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  Remover remover_;
  std::filesystem::path path_;
};

}  // namespace pelk::test_support
