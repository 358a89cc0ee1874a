// Every manifest of two real buckets must read: the record tables were made
// from them, so a failure here is a wrong record definition or a reader bug.
// Read for its version alone, each must give the same version; and so must
// mutated copies of them, failure for failure (the version alone is read by
// a quick pass first, the whole manifest by the reader alone).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "packages/from_path.h"
#include "packages/manifest/manifest.h"
#include "support/shared_data.h"
#include "support/temp_tree.h"

namespace pelk::manifest {
namespace {

namespace fs = std::filesystem;

using test_support::shared_data_dir;

// "ok <version>" or the described failure of reading `body` as T whole.
template <class T>
std::string outcome(std::string_view body) {
  json::Reader reader(body);
  auto read = T::read_json(reader);
  json::Expected<void> end =
      read ? reader.finish() : json::Expected<void>(std::unexpected(read.error()));
  if (!end)
    return json::describe(end.error(), body);
  return "ok " + read->version;
}

// Each byte at a stride replaced by bytes that break or bend the syntax, or
// dropped; the version alone must read as the whole manifest does.
void expect_mutations_read_alike(std::string_view body, const std::string& what) {
  constexpr std::string_view kBytes = "\"\\,:}]{[ 1x\x01";
  const std::size_t stride = body.size() / 40 + 1;
  for (std::size_t at = 0; at < body.size(); at += stride) {
    for (std::size_t k = 0; k <= kBytes.size(); ++k) {
      std::string text(body);
      if (k == kBytes.size())
        text.erase(at, 1);
      else
        text[at] = kBytes[k];
      ASSERT_EQ(outcome<ManifestVersion>(text), outcome<Manifest>(text))
          << what << ", byte " << at << (k == kBytes.size() ? " dropped" : " replaced");
    }
  }
}

TEST(ManifestRealData, EveryManifestOfMainAndExtrasReads) {
  const fs::path archive = shared_data_dir() / "scoop-buckets-main-extras.tar.gz";
  if (!fs::exists(archive)) {
    GTEST_SKIP() << "skipped: bucket archive not found at " << archive.string();
  }
  // Unpacking needs a tar command: Windows has one, Wine does not.
  if (std::system("tar --version") != 0)
    GTEST_SKIP() << "skipped: no tar command";
  const test_support::TempTree tree("pelk-buckets");
  const fs::path& dir = tree.path();
  const std::string command = "tar -xzf \"" + archive.string() + "\" -C \"" + dir.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  int read = 0;
  int failed = 0;
  for (const char* bucket : {"main", "extras"}) {
    auto listing = platform::list_dir(dir / bucket / "bucket");
    ASSERT_TRUE(listing) << bucket << ": " << listing.error().message;
    for (const auto& name : listing->names) {
      const fs::path file = listing->entry(name);
      if (file.extension() != ".json")
        continue;
      std::size_t skipped = 0;
      auto text = packages::load_text(file, skipped);
      ASSERT_TRUE(text) << file << ": " << text.error().message;
      const std::string_view body = std::string_view(*text).substr(skipped);
      json::Reader reader(body);
      auto manifest = Manifest::read_json(reader);
      json::Expected<void> end =
          manifest ? reader.finish() : json::Expected<void>(std::unexpected(manifest.error()));
      if (!end) {
        ++failed;
        ADD_FAILURE() << bucket << "/" << file.filename().string() << ": "
                      << json::describe(end.error(), body);
      } else if (manifest->version.empty()) {
        ++failed;
        ADD_FAILURE() << bucket << "/" << file.filename().string() << ": empty version";
      } else {
        json::Reader again(body);
        auto version = ManifestVersion::read_json(again);
        if (!version || !again.finish() || version->version != manifest->version) {
          ++failed;
          ADD_FAILURE() << bucket << "/" << file.filename().string()
                        << ": the version alone reads otherwise";
        }
      }
      if (read % 50 == 0)
        expect_mutations_read_alike(body, std::string(bucket) + "/" + file.filename().string());
      ++read;
    }
  }
  // 1635 manifests in main, 2371 in extras.
  EXPECT_EQ(read, 4006);
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace pelk::manifest
