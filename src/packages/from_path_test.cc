#include "packages/from_path.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "packages/install/install.h"
#include "packages/manifest/manifest.h"
#include "support/temp_tree.h"

namespace pelk::packages {
namespace {

namespace fs = std::filesystem;

using test_support::TempTree;

// What the loads of a test reported, in order (the loads run on the test's
// thread).
std::string reported;
void keep(std::string_view report) {
  reported += report;
}

// Loads `path` as T; `printed` receives what the load reported.
template <class T>
Result<T> load(const fs::path& path, std::string& printed) {
  reported.clear();
  auto record = from_path<T>(path.native(), keep);
  printed = reported;
  return record;
}

// Both lines with their newlines, so comparing for equality also catches a wrong path or anything
// extra printed.
std::string report(const fs::path& path, std::string_view description) {
  return "Error parsing manifest: " + platform::path_text(path) + "\n" + std::string(description) +
         "\n";
}

TEST(FromPath, ReadsAfterAnyNumberOfByteOrderMarks) {
  TempTree dir("pelk-from-path");
  const struct {
    std::string_view bytes;
    std::string_view version;
  } cases[] = {
      {R"({"version":"1"})", "1"},
      {"\xEF\xBB\xBF{\"version\":\"2\"}", "2"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF \n{\"version\":\"3\"}\r\n", "3"},
      // Only the leading marks are skipped: one in the value is its text.
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"\xEF\xBB\xBF"
       "4\"}",
       "\xEF\xBB\xBF"
       "4"},
  };
  for (const auto& c : cases) {
    std::string printed;
    const fs::path path = dir.write("m.json", c.bytes);
    auto m = load<manifest::Manifest>(path, printed);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version, c.version);
    EXPECT_EQ(printed, "");
    // The version alone is loaded by the quick pass first.
    auto v = load<manifest::ManifestVersion>(path, printed);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->version, c.version);
    EXPECT_EQ(printed, "");
  }
}

TEST(FromPath, ParseFailuresArePrintedAndGiveTheDefaultRecord) {
  TempTree dir("pelk-from-path");
  const struct {
    std::string_view bytes;
    std::string_view description;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "EOF while parsing a value at line 1 column 0"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      // Positions count from after the byte-order marks.
      {"\xEF\xBB\xBF{}", "missing field `version` at line 1 column 2"},
      // Only leading marks are dropped.
      {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
      // A valid record followed by a second value is not the first value.
      {"{\"version\":\"1\"}\n{\"version\":\"2\"}", "trailing characters at line 2 column 1"},
      {"{\"version\":\n  7}", "invalid type: integer `7`, expected a string at line 2 column 3"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.write("bad.json", c.bytes);
    std::string printed;
    auto m = load<manifest::Manifest>(path, printed);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(*m, manifest::Manifest{});
    EXPECT_EQ(printed, report(path, c.description));
    auto v = load<manifest::ManifestVersion>(path, printed);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->version, "");
    EXPECT_EQ(printed, report(path, c.description));
  }
}

TEST(FromPath, InstallRecordsUseTheSameFrame) {
  TempTree dir("pelk-from-path");
  std::string printed;
  const fs::path held = dir.write("install.json", R"({"bucket":"main","hold":true})");
  auto good = load<install::Manifest>(held, printed);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->bucket, "main");
  EXPECT_EQ(good->hold, true);
  EXPECT_EQ(printed, "");

  // The closing quote of "yes" is the 29th byte, which is the column reported. `bucket` was
  // already read by then, yet the fallback must not keep it: the half-filled record is dropped
  // whole.
  const fs::path bad = dir.write("bad-install.json", R"({"bucket":"main","hold":"yes"})");
  auto fallback = load<install::Manifest>(bad, printed);
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->bucket || fallback->hold || fallback->url || fallback->architecture);
  EXPECT_EQ(fallback->install_source(), "Unknown");
  EXPECT_EQ(printed,
            report(bad, R"(invalid type: string "yes", expected a boolean at line 1 column 29)"));
}

TEST(FromPath, ReadFailuresAreErrorsAndPrintNothing) {
  TempTree dir("pelk-from-path");
  std::string printed;

  auto missing = load<manifest::Manifest>(dir.path() / "absent.json", printed);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::os_error(2));  // ENOENT, ERROR_FILE_NOT_FOUND
  EXPECT_EQ(printed, "");

  // Not UTF-8, whether the value is well-formed or not, and also where the
  // quick pass of the version alone would take the text or leave it.
  for (const std::string_view bytes : {
           std::string_view("{\"version\":\"\xE9\"}"),
           std::string_view("{\"version\":\"\xC3\xA9\", \"notes\": \"\xC3\"}"),
           std::string_view("{\"version\":\xE9}"),
           std::string_view("{\"version\":\"\x01\xE9\"}"),
           std::string_view("\xEF\xBB{\"version\":\"1\"}"),
           std::string_view("\xEF\xBB\xBF{\"version\":\"1\", \"n\": 1e5, \"x\": \"\xFF\"}"),
       }) {
    const fs::path path = dir.write("latin1.json", bytes);
    auto not_utf8 = load<manifest::Manifest>(path, printed);
    ASSERT_FALSE(not_utf8) << bytes;
    EXPECT_EQ(not_utf8.error().message, "stream did not contain valid UTF-8");
    EXPECT_EQ(printed, "");
    auto version = load<manifest::ManifestVersion>(path, printed);
    ASSERT_FALSE(version) << bytes;
    EXPECT_EQ(version.error().message, "stream did not contain valid UTF-8");
    EXPECT_EQ(printed, "");
  }

  fs::create_directory(dir.path() / "dir.json");
  auto directory = load<install::Manifest>(dir.path() / "dir.json", printed);
  EXPECT_FALSE(directory);
  EXPECT_EQ(printed, "");
}

TEST(FromPath, ReadsBelowADirectoryIntoOneReusedBuffer) {
  TempTree dir("pelk-from-path");
  platform::Path::string_type prefix = (dir.path() / "x").native();
  prefix.pop_back();
  const platform::OpenDir open(prefix);
  // In this order, so that each file is read into the memory of a longer
  // one, of one that did not parse, of a read that failed or of a text that
  // is not UTF-8.
  const struct {
    const char* name;
    std::string_view bytes;  // nullptr: no such file
  } files[] = {
      {"long.json", R"({"version":"1.0.0-a-long-version-text-that-fills-the-buffer"})"},
      {"short.json", "\xEF\xBB\xBF{\"version\":\"2\"}"},
      {"bad.json", "{\"version\":\n  7}"},
      {"next.json", R"({"version":"3"})"},
      {"absent.json", {}},
      {"latin1.json", "{\"version\":\"\xE9\"}"},
      {"last.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"4\"}"},
  };
  std::string buffer;
  for (const auto& f : files) {
    const platform::Path::string_type rest = platform::Path(f.name).native();
    if (f.bytes.data() != nullptr)
      dir.write(f.name, f.bytes);
    std::string fresh_printed;
    auto fresh = load<manifest::Manifest>(dir.path() / f.name, fresh_printed);
    reported.clear();
    auto reused = from_dir<manifest::Manifest>(open, rest, buffer, keep);
    const std::string printed = reported;
    ASSERT_EQ(reused.has_value(), fresh.has_value()) << f.name;
    if (fresh)
      EXPECT_EQ(*reused, *fresh) << f.name;
    else
      EXPECT_EQ(reused.error(), fresh.error()) << f.name;
    EXPECT_EQ(printed, fresh_printed) << f.name;
  }
}

}  // namespace
}  // namespace pelk::packages
