/*
 * Checks that listing a directory through DirBatches with a filter gives the same names, order,
 * facts and batch boundaries as listing it unfiltered and filtering afterwards. The fixture fills
 * a temporary directory, and its helper drains a listing into one vector per batch, so that two
 * runs over the unchanged directory can be compared batch by batch. The unfiltered run is in turn
 * held against list_dir. A directory that does not exist must fail with list_dir's message.
 */
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_tree.h"

namespace pelk::platform {
namespace {

namespace fs = std::filesystem;

using test_support::TempTree;
using Name = Path::string_type;

// A directory of 1,300 manifests, a folder and a file of another kind:
// more than two batches of 512 entries.
class KeptBatches : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 1300; ++i)
      std::ofstream(dir_ / (std::to_string(i) + ".json")) << i;
    // Named like a manifest, so that only the facts can tell it from a file.
    fs::create_directory(dir_ / "folder.json");
    std::ofstream(dir_ / "notes.txt") << "x";
  }

  // The batches of the whole listing, each kept by `keep`, with their facts.
  template <class Keep>
  std::vector<std::vector<std::pair<Name, EntryFacts>>> batches(Keep keep) {
    DirBatches listing(dir_, 512);
    std::vector<std::vector<std::pair<Name, EntryFacts>>> all;
    std::vector<Name> names;
    // A batch may come back empty and still return true, so the return value ends the loop, not
    // the size of `names`.
    while (listing.next(names, keep)) {
      EXPECT_TRUE(listing.facts().empty() || listing.facts().size() == names.size());
      auto& batch = all.emplace_back();
      for (std::size_t i = 0; i < names.size(); ++i)
        batch.emplace_back(names[i], listing.facts().empty() ? EntryFacts{} : listing.facts()[i]);
    }
    // The call that returns false has cleared `names` too, so nothing of the last batch lingers.
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(listing.error().has_value());
    return all;
  }

  TempTree tmp_{"pelk-batches"};
  // Declared after `tmp_`, from which it is initialised.
  const Path dir_ = tmp_.path();
};

// Names of an even number ("12.json"), and the folder.
bool even_or_folder(DirBatches::NameView name) {
  const Name folder = Path("folder.json").native();
  if (name == folder)
    return true;
  // The length test keeps the index of the character before ".json" in range: "12.json" has 7
  // characters, so index 1, the '2', is tested.
  return name.size() > 5 && (name[name.size() - 6] - '0') % 2 == 0 &&
         name.substr(name.size() - 5) == Path(".json").native();
}

TEST_F(KeptBatches, KeepExactlyWhatTheTestTakesInListingOrderWithTheirFacts) {
  const auto every = batches([](DirBatches::NameView) { return true; });
  const auto kept = batches(&even_or_folder);
  // A batch is as many entries listed, kept or not.
  ASSERT_EQ(kept.size(), every.size());
  std::size_t taken = 0;
  for (std::size_t b = 0; b < every.size(); ++b) {
    std::vector<std::pair<Name, EntryFacts>> expected;
    for (const auto& entry : every[b]) {
      if (even_or_folder(entry.first))
        expected.push_back(entry);
    }
    // Stops the test on a mismatch, since the loop below indexes both vectors by the same `i`.
    ASSERT_EQ(kept[b].size(), expected.size()) << "batch " << b;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(kept[b][i].first, expected[i].first);
      EXPECT_EQ(kept[b][i].second.regular, expected[i].second.regular);
      EXPECT_EQ(kept[b][i].second.file_size, expected[i].second.file_size);
      EXPECT_EQ(kept[b][i].second.unlinked_dir, expected[i].second.unlinked_dir);
    }
    taken += expected.size();
  }
  // Of 0 to 1299, 650 numbers are even; the folder makes 651, and "notes.txt" is left out.
  EXPECT_EQ(taken, 651u);
  // The whole listing, as list_dir gives it.
  std::vector<Name> names;
  for (const auto& batch : every) {
    for (const auto& entry : batch)
      names.push_back(entry.first);
  }
  EXPECT_EQ(names, list_dir(dir_)->names);
}

TEST_F(KeptBatches, GoOnThroughBatchesOfWhichNoneIsKept) {
  const auto every = batches([](DirBatches::NameView) { return true; });
  const auto none = batches([](DirBatches::NameView) { return false; });
  EXPECT_EQ(none.size(), every.size());
  for (const auto& batch : none)
    EXPECT_TRUE(batch.empty());
}

TEST(DirBatchesKept, FailAsTheListingFails) {
  TempTree tmp("pelk-batches");
  const Path missing = tmp.path() / "missing";
  DirBatches listing(missing, 512);
  std::vector<Name> names;
  // The constructor has already stored the error and left no handle, so the first call returns
  // false.
  EXPECT_FALSE(listing.next(names, [](DirBatches::NameView) { return true; }));
  ASSERT_TRUE(listing.error().has_value());
  EXPECT_EQ(listing.error()->message, list_dir(missing).error().message);
}

}  // namespace
}  // namespace pelk::platform
