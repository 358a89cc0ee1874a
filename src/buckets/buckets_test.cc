/*
 * Checks the bucket layout against real directory trees, each built under a temporary root of its
 * own. The cases cover which entries count as buckets, where search looks for manifests, and the
 * stricter place from which a single manifest is loaded. The last two differ on purpose:
 * manifest_dir falls back to the bucket directory, while get_manifest does not.
 */
#include "buckets/buckets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace pelk::buckets {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, since opening an output stream makes none; binary mode
// keeps line ends unconverted.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> names_of(const platform::Listing& listing) {
  std::vector<std::string> names;
  for (const auto& name : listing.names)
    names.push_back(platform::native_text(name));
  // Sorted because directory order depends on the file system, so the expected names can be
  // written in one fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Buckets, EveryEntryOfTheBucketsDirectoryIsABucket) {
  test_support::TempTree tmp("pelk-buckets");
  write_file(tmp.path() / "buckets" / "main" / "bucket" / "git.json", R"({"version": "2.0"})");
  write_file(tmp.path() / "buckets" / "notes.txt", "");
  fs::create_directories(tmp.path() / "buckets" / ".hidden");
  // The policies differ only for a listing that breaks off, so a complete one must give the same
  // names under both.
  for (BrokenListing policy : {kSearchListing, kUnusedBucketsListing}) {
    auto listing = list(tmp.path(), policy);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(names_of(*listing), (std::vector<std::string>{".hidden", "main", "notes.txt"}));
  }
  auto all = Bucket::list_all(tmp.path());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);

  // Even kKeepsWhatRead fails here: it forgives a break after opening, not a directory that cannot
  // be opened.
  EXPECT_FALSE(list(tmp.path() / "missing", kUnusedBucketsListing).has_value());
  EXPECT_FALSE(Bucket::list_all(tmp.path() / "missing").has_value());
}

TEST(Buckets, SearchFindsManifestsInTheBucketEntryElseInTheBucketItself) {
  test_support::TempTree tmp("pelk-buckets");
  const fs::path nested = tmp.path() / "nested";
  const fs::path flat = tmp.path() / "flat";
  const fs::path odd = tmp.path() / "odd";
  fs::create_directories(nested / "bucket");
  fs::create_directories(flat);
  write_file(odd / "bucket", "a plain file named bucket");
  EXPECT_EQ(manifest_dir(nested), nested / "bucket");
  EXPECT_EQ(manifest_dir(flat), flat);
  // An entry "bucket" of any kind is the manifest directory, even one that
  // cannot be listed.
  EXPECT_EQ(manifest_dir(odd), odd / "bucket");
}

TEST(Buckets, AManifestIsLoadedFromTheBucketEntryOnly) {
  test_support::TempTree tmp("pelk-buckets");
  write_file(tmp.path() / "buckets" / "main" / "bucket" / "foo.bar.json", R"({"version": "1.0"})");
  write_file(tmp.path() / "buckets" / "flat" / "foo.bar.json", R"({"version": "1.0"})");
  // A manifest that does not parse would be reported here and fail the test.
  const packages::ReportSink no_report = [](std::string_view report) {
    ADD_FAILURE() << "reported: " << report;
  };
  auto found = Bucket{"main"}.get_manifest(tmp.path(), "foo.bar", no_report);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->version, "1.0");
  // The suffix is added again, so this looks for "foo.bar.json.json".
  EXPECT_FALSE(Bucket{"main"}.get_manifest(tmp.path(), "foo.bar.json", no_report).has_value());
  EXPECT_FALSE(Bucket{"flat"}.get_manifest(tmp.path(), "foo.bar", no_report).has_value());
  EXPECT_FALSE(Bucket{"absent"}.get_manifest(tmp.path(), "foo.bar", no_report).has_value());
}

}  // namespace
}  // namespace pelk::buckets
