#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_tree.h"

namespace pelk::platform {
namespace {

namespace fs = std::filesystem;

using test_support::TempTree;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

TEST(JoinText, WritesWhatThePathJoinWrites) {
  for (const char* base : {"", "/", "a", "a/", "/x/y", "a//", "a/..", "."}) {
    for (const char* name : {"b", "..", "b.json"}) {
      EXPECT_EQ(join_text(Path(base), name), (Path(base) / name).native())
          << "'" << base << "' + '" << name << "'";
    }
  }
}

TEST(ListDir, NamesEveryEntryButDotAndDotDotAndJoinsThemLikeThePath) {
  TempTree tmp("pelk-platform");
  fs::create_directories(tmp.path() / "b" / "Sub");
  write_file(tmp.path() / "b" / "a.json", "{}");
  write_file(tmp.path() / "b" / ".hidden", "");
  write_file(tmp.path() / "b" / "caf\xE9", "");  // not UTF-8
  for (const Path& dir : {tmp.path() / "b", (tmp.path() / "b").concat("/")}) {
    const auto listing = list_dir(dir);
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_FALSE(listing->error.has_value());
    std::vector<std::string> names = listing->names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Sub", "a.json", "caf\xE9"}));
    for (const auto& name : listing->names) {
      EXPECT_EQ(listing->entry(name).native(), (dir / name).native());
    }
  }
  fs::create_directories(tmp.path() / "empty");
  const auto empty = list_dir(tmp.path() / "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->names.empty());

  const auto missing = list_dir(tmp.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(list_dir(tmp.path() / "b" / "a.json").has_value());
}

TEST(CanonicalEntry, ResolvesLinksAndTakesOtherEntriesAsJoined) {
  TempTree tmp("pelk-platform");
  const auto dir = platform::canonical(tmp.path());
  ASSERT_TRUE(dir.has_value());
  fs::create_directories(*dir / "plain");
  fs::create_directories(*dir / "elsewhere" / "target");
  write_file(*dir / "file", "");
  fs::create_directory_symlink(*dir / "elsewhere" / "target", *dir / "link");
  fs::create_directory_symlink("link", *dir / "link-to-link");
  fs::create_directory_symlink(*dir / "gone", *dir / "dangling");

  const struct {
    const char* name;
    Path want;
  } cases[] = {
      {"plain", *dir / "plain"},
      {"file", *dir / "file"},
      {"link", *dir / "elsewhere" / "target"},
      {"link-to-link", *dir / "elsewhere" / "target"},
  };
  for (const auto& c : cases) {
    const auto got = canonical_entry(*dir, c.name);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(got->native(), c.want.native()) << c.name;
  }
  for (const char* name : {"dangling", "missing"}) {
    const auto got = canonical_entry(*dir, name);
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().message, "No such file or directory (os error 2)") << name;
  }
}

TEST(ReadFile, ReadsEveryByteWhateverTheSize) {
  TempTree tmp("pelk-platform");
  for (const std::size_t size : {0uz, 1uz, 4095uz, 4096uz, 4097uz, 300000uz}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>('a' + i % 26);
    const fs::path path = tmp.path() / ("f" + std::to_string(size));
    write_file(path, bytes);
    const auto got = read_file(path);
    ASSERT_TRUE(got.has_value()) << size << ": " << got.error().message;
    EXPECT_EQ(*got, bytes) << size;
  }
}

TEST(ReadFile, ReadsFilesThatGiveNoSizeToTheEnd) {
  // /proc files report a size of 0 and hand out their text in pieces.
  std::ifstream in("/proc/self/maps", std::ios::binary);
  ASSERT_TRUE(in) << "no /proc";
  std::ostringstream contents;
  contents << in.rdbuf();
  const std::string whole = std::move(contents).str();
  const auto got = read_file(Path("/proc/self/maps"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The map may change between the two reads; its first line and its
  // length in lines do not.
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(got->substr(0, got->find('\n')), whole.substr(0, whole.find('\n')));
  EXPECT_GT(got->size(), 4096u) << "a read that stopped after the first piece";
}

}  // namespace
}  // namespace pelk::platform
