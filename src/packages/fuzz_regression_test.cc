// The inputs of fuzz/regressions through the three readers that are fuzzed
// (the generic value, the package manifest, the install record), and the
// same readers on nesting far beyond their limit in every place where they
// take a nested value whole.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "packages/install/install.h"
#include "packages/manifest/manifest.h"
#include "support/fuzz_checks.h"
#include "util/check.h"

namespace pelk::packages {
namespace {

namespace fs = std::filesystem;

enum class Target { kValue, kManifest, kManifestVersion, kInstall };

const char* name(Target t) {
  switch (t) {
    case Target::kValue:
      return "generic value";
    case Target::kManifest:
      return "manifest";
    case Target::kManifestVersion:
      return "manifest version";
    case Target::kInstall:
      return "install record";
  }
  PELK_UNREACHABLE();
}

// Reads `text` whole with `target`: "" on success, else the failure as the
// loader reports it (message, line and column).
std::string read(Target target, std::string_view text) {
  json::Reader reader(text);
  json::Expected<void> outcome;
  switch (target) {
    case Target::kValue: {
      auto v = reader.read_value();
      if (!v)
        outcome = std::unexpected(v.error());
      break;
    }
    case Target::kManifest: {
      auto m = manifest::Manifest::read_json(reader);
      if (!m)
        outcome = std::unexpected(m.error());
      break;
    }
    case Target::kManifestVersion: {
      auto m = manifest::ManifestVersion::read_json(reader);
      if (!m)
        outcome = std::unexpected(m.error());
      break;
    }
    case Target::kInstall: {
      auto m = install::Manifest::read_json(reader);
      if (!m)
        outcome = std::unexpected(m.error());
      break;
    }
  }
  if (outcome)
    outcome = reader.finish();
  if (outcome)
    return "";
  const std::string problem = fuzz::failure_problem(outcome.error(), text);
  EXPECT_EQ(problem, "") << name(target);
  return json::describe(outcome.error(), text);
}

TEST(FuzzRegressions, EveryInputReadsOrFailsCleanly) {
  const fs::path dir = fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "regressions";
  if (!fs::is_directory(dir))
    GTEST_SKIP() << "skipped: no " << dir.string();
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json")
      inputs.push_back(entry.path());
  }
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << dir.string();
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    const std::string bytes = std::move(contents).str();
    const auto text =
        fuzz::loader_text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!text)
      continue;  // the loader refuses it before any reader sees it
    const bool is_json = read(Target::kValue, *text).empty();
    for (Target target : {Target::kManifest, Target::kInstall}) {
      // A record may refuse more than plain JSON, never less.
      if (read(target, *text).empty()) {
        EXPECT_TRUE(is_json) << name(target) << " read " << input.filename().string();
      }
    }
    EXPECT_EQ(read(Target::kManifestVersion, *text), read(Target::kManifest, *text))
        << input.filename().string();
  }
}

// Nesting 100,000 levels deep fails with the recursion limit at the 128th
// level (the outermost value counting as the first), just after the bracket
// that would open it, without ever descending further: no reader recurses on
// the machine stack.
TEST(FuzzRegressions, NestingFarBeyondTheLimitFailsAtTheLimit) {
  constexpr int kDeep = 100000;
  auto arrays = [](std::string prefix, std::string suffix) {
    return prefix + std::string(kDeep, '[') + std::string(kDeep, ']') + suffix;
  };
  auto objects = [](std::string prefix, std::string suffix) {
    std::string text = prefix;
    for (int i = 0; i < kDeep; ++i)
      text += "{\"a\":";
    text += "null";
    text += std::string(kDeep, '}');
    return text + suffix;
  };
  // "recursion limit exceeded" just after the bracket at `offset`.
  auto limit_at = [](std::size_t offset) {
    return "recursion limit exceeded at line 1 column " + std::to_string(offset + 1);
  };
  struct Case {
    const char* what;
    Target target;
    std::string text;
    std::string expected;
  };
  const std::string object_key = "{\"a\":";
  const std::string unknown = "{\"version\":\"1\",\"x\":";
  const std::string bin = "{\"version\":\"1\",\"bin\":";
  const std::string cookie = "{\"version\":\"1\",\"cookie\":";
  const std::string nested = "{\"version\":\"1\",\"architecture\":{\"64bit\":{\"bin\":";
  const std::string arch = "{\"architecture\":";
  const std::vector<Case> cases = {
      {"arrays", Target::kValue, arrays("", ""), limit_at(127)},
      {"objects", Target::kValue, objects("", ""), limit_at(127 * object_key.size())},
      // Level 1 is the manifest; its value at level 2 starts at the prefix.
      {"unknown key", Target::kManifest, arrays(unknown, "}"), limit_at(unknown.size() + 126)},
      {"union", Target::kManifest, arrays(bin, "}"), limit_at(bin.size() + 126)},
      {"free-form object", Target::kManifest, objects(cookie, "}"),
       limit_at(cookie.size() + 126 * object_key.size())},
      // The manifest, architecture and 64bit take three levels.
      {"record in a record", Target::kManifest, arrays(nested, "}}}"),
       limit_at(nested.size() + 124)},
      // The array form's first field is a union, which takes the rest whole.
      {"array form", Target::kManifest, arrays("", ""), limit_at(127)},
      {"architecture", Target::kInstall, arrays(arch, "}"), limit_at(arch.size() + 126)},
      {"unknown key", Target::kInstall, objects("{\"x\":", "}"),
       limit_at(5 + 126 * object_key.size())},
      {"array form", Target::kInstall, arrays("", ""),
       "invalid type: sequence, expected a string at line 1 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.target, c.text), c.expected) << name(c.target) << ", " << c.what;
    if (c.target == Target::kManifest) {
      EXPECT_EQ(read(Target::kManifestVersion, c.text), c.expected) << "version alone, " << c.what;
    }
  }
}

}  // namespace
}  // namespace pelk::packages
