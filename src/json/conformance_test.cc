// Runs the JSONTestSuite parsing cases through the reader the way the loader
// reads a file: bytes that are not UTF-8 are refused before parsing, leading
// byte-order marks are dropped, then one generic value and nothing after it.
// y_ cases must be accepted, n_ cases refused, i_ cases only must not crash.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/index.h"
#include "json/reader.h"
#include "support/shared_data.h"
#include "support/temp_tree.h"
#include "util/utf8.h"

namespace pelk::json {
namespace {

namespace fs = std::filesystem;

using test_support::shared_data_dir;
using test_support::TempTree;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

int quick_taken = 0;

// Whether the loader's way of reading accepts `bytes`; `failure` receives
// what was wrong otherwise.
bool accepted(std::string_view bytes, std::string& failure) {
  if (!util::is_valid_utf8(bytes)) {
    failure = "not UTF-8";
    return false;
  }
  while (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  Reader reader(bytes);
  auto value = reader.read_value();
  if (!value) {
    failure = describe(value.error(), bytes);
  } else if (auto end = reader.finish(); !end) {
    failure = describe(end.error(), bytes);
  } else {
    failure.clear();
  }
  // Skipping must agree with reading, failure for failure.
  Reader skipper(bytes);
  std::string skip_failure;
  if (auto skipped = skipper.skip_value(); !skipped) {
    skip_failure = describe(skipped.error(), bytes);
  } else if (auto end = skipper.finish(); !end) {
    skip_failure = describe(end.error(), bytes);
  }
  EXPECT_EQ(skip_failure, failure);
  // The quick pass takes only what the reader takes.
  Index index;
  if (index.build(bytes)) {
    const Tokens tokens(index, bytes);
    const Tokens::At end = tokens.skip_value(tokens.begin(), 0);
    if (end != nullptr && tokens.done(end)) {
      EXPECT_EQ(failure, "") << "taken by the quick pass";
      ++quick_taken;
    }
  }
  return failure.empty();
}

TEST(JsonTestSuite, ParsingCases) {
  const fs::path archive = shared_data_dir() / "jsontestsuite-parsing.tar.gz";
  if (!fs::exists(archive)) {
    GTEST_SKIP() << "skipped: JSONTestSuite archive not found at " << archive.string();
  }
  // Unpacking needs a tar command: Windows has one, Wine does not.
  if (std::system("tar --version") != 0)
    GTEST_SKIP() << "skipped: no tar command";
  TempTree dir("pelk-json-suite");
  const std::string command =
      "tar -xzf \"" + archive.string() + "\" -C \"" + dir.path().string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const fs::path cases_dir = dir.path() / "test_parsing";
  ASSERT_TRUE(fs::is_directory(cases_dir));

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(cases_dir)) {
    if (entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  int y_accepted = 0, y_total = 0, n_rejected = 0, n_not_utf8 = 0, n_total = 0;
  int i_accepted = 0, i_total = 0;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const std::string bytes = read_file(file);
    std::string failure;
    const bool ok = accepted(bytes, failure);
    switch (name[0]) {
      case 'y':
        ++y_total;
        EXPECT_TRUE(ok) << failure;
        EXPECT_TRUE(util::is_valid_utf8(bytes)) << "a y_ case that is not UTF-8";
        y_accepted += ok ? 1 : 0;
        break;
      case 'n':
        ++n_total;
        EXPECT_FALSE(ok) << "accepted";
        n_rejected += ok ? 0 : 1;
        n_not_utf8 += failure == "not UTF-8" ? 1 : 0;
        break;
      case 'i':
        ++i_total;
        i_accepted += ok ? 1 : 0;
        break;
      default:
        ADD_FAILURE() << "unexpected case name";
    }
  }
  // An empty group means the archive was not unpacked as expected.
  EXPECT_GT(y_total, 0);
  EXPECT_GT(n_total, 0);
  EXPECT_GT(i_total, 0);
  std::cout << "JSONTestSuite: y_ " << y_accepted << "/" << y_total << " accepted, n_ "
            << n_rejected << "/" << n_total << " rejected (" << n_not_utf8
            << " of them as not UTF-8), i_ " << i_accepted << "/" << i_total
            << " accepted; the quick pass took " << quick_taken << "\n";
  RecordProperty("y_accepted", y_accepted);
  RecordProperty("n_rejected", n_rejected);
  RecordProperty("i_accepted", i_accepted);
}

}  // namespace
}  // namespace pelk::json
