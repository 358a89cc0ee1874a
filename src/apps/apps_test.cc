/*
 * Checks the path arithmetic and the install-record filter against real directory trees and fixed
 * strings. The path tests compare each quick way of building a text with a slower one: a prefix
 * plus a relative part must equal the path joined whole or resolved from disk. The filter tests
 * build an apps directory, construct the filter from it and ask about names, since the listing is
 * read only in the constructor. A wrong "may have" costs one failed open, while a wrong "may not"
 * would hide an installed package.
 */
#include "apps/apps.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace pelk::apps {
namespace {

TEST(Apps, OnlyTheExactNameScoopIsThePackageManager) {
  EXPECT_TRUE(is_scoop_entry(platform::Path("scoop").native()));
  for (const char* name : {"Scoop", "SCOOP", "scoop2", "scoop.json", "scoo", "xscoop"}) {
    EXPECT_FALSE(is_scoop_entry(platform::Path(name).native())) << name;
  }
}

TEST(Apps, InstallRecordPiecesKeepTheirForwardSlash) {
  const platform::Path root("root");
  // Where the preferred separator is a backslash, the record path mixes both kinds and differs
  // from current_install_path(); where it is a forward slash, the two texts coincide.
  const std::string sep(1, platform::Path::preferred_separator);
  const platform::Path entry = apps_dir(root) / "git";
  EXPECT_EQ(platform::path_text(entry_install_record(entry)),
            platform::path_text(entry) + sep + "current/install.json");
  EXPECT_EQ(platform::path_text(package_install_record(root, "git")),
            "root" + sep + "apps" + sep + "git" + sep + "current/install.json");
  EXPECT_EQ(platform::native_text(current_install_path(entry)),
            platform::path_text(entry) + sep + "current" + sep + "install.json");
  EXPECT_EQ(platform::native_text(current_manifest_path(entry)),
            platform::path_text(entry) + sep + "current" + sep + "manifest.json");
}

TEST(Apps, InstallRecordPathsAreThoseOfTheNamedPackage) {
  // A trailing slash, a bare "/", an empty root and an inner ".." are where plain concatenation
  // could part from a real join, for instance by doubling a separator.
  for (const char* root : {"root", "root/", "/", "", "a/../b"}) {
    const InstallRecordPaths records{platform::Path(root)};
    // The prefix is <root>/apps as its listing writes it in front of a name.
    platform::Path::string_type apps_prefix = (apps_dir(platform::Path(root)) / "x").native();
    apps_prefix.pop_back();
    EXPECT_EQ(records.apps_prefix(), apps_prefix) << "'" << root << "'";
    // Each written over the text of the one before, the first over a longer
    // text.
    platform::Path::string_type below = platform::path_from_text("a-longer-name/x/y").native();
    for (const char* name : {"git", "caf\xC3\xA9", ".", "x"}) {
      EXPECT_EQ(records.of(name), package_install_record(platform::Path(root), name).native())
          << "'" << root << "', '" << name << "'";
      records.below_apps(name, below);
      EXPECT_EQ(records.apps_prefix() + below, records.of(name))
          << "'" << root << "', '" << name << "'";
    }
  }
}

TEST(Apps, NamedPackageIsTakenAsUtf8) {
  const platform::Path record = package_install_record(platform::Path("r"), "caf\xC3\xA9");
  // The first parent_path() drops install.json and the second drops current, which leaves the
  // package directory.
  EXPECT_EQ(package_name(record.parent_path().parent_path()), "caf\xC3\xA9");
}

// A root whose apps/ holds the package directories `dirs` and a plain file.
struct AppsRoot {
  explicit AppsRoot(std::vector<std::string> dirs) : dir("pelk-apps") {
    std::filesystem::create_directories(dir.path() / "apps");
    for (const auto& d : dirs)
      std::filesystem::create_directories(dir.path() / "apps" / d);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test lists the directory.
    std::ofstream(dir.path() / "apps" / "notes.txt") << "x";
  }
  test_support::TempTree dir;
};

TEST(Apps, CurrentFilesBelowAppsAreThoseOfTheResolvedEntry) {
  const AppsRoot root({"git"});
  const auto listing = installed_entries(root.dir.path());
  ASSERT_TRUE(listing.has_value());
  const PackageDirs dirs(root.dir.path(), *listing);
  ASSERT_TRUE(dirs.canonical_prefix().has_value());
  const platform::Path::string_type name = platform::Path("git").native();
  const auto git = dirs.resolve(name);
  ASSERT_TRUE(git.has_value());
  EXPECT_EQ(*dirs.canonical_prefix() + name, git->native());
  // Written over the text of a longer one.
  platform::Path::string_type below = platform::path_from_text("a-longer-name/x/y/z").native();
  current_manifest_below(name, below);
  EXPECT_EQ(*dirs.canonical_prefix() + below, current_manifest_path(*git));
  current_install_below(name, below);
  EXPECT_EQ(*dirs.canonical_prefix() + below, current_install_path(*git));

  test_support::TempTree no_apps("pelk-apps");
  // The listing must hold a name: with none, the constructor returns before it tries to resolve
  // apps, and the prefix would be empty for that reason instead.
  const platform::Listing one{{name}, std::nullopt, {}, {}};
  EXPECT_FALSE(PackageDirs(no_apps.path(), one).canonical_prefix().has_value());
}

TEST(InstalledNames, RulesOutOnlyPlainNamesThatNoEntryCouldBe) {
  const AppsRoot root({"git", "Neovim", "scoop"});
  const InstalledNames names(root.dir.path());
  // With notes.txt the table holds four keys, which fit one line half full, so a plain name that
  // is absent is refused at the first free place.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"git", true},
      {"gjt", false},
      {"GIT", true},
      {"neovim", true},
      {"notes.txt", true},
      {"NOTES.TXT", true},
      {"vim", false},
      {"7zip", false},
      {"a.b-c_d+e", false},
      {"gi", false},
      {"gitx", false},
      // Not plain: what some file system may read as another name.
      {"git.", true},
      {".git", true},
      {"GIT~1", true},
      {"git ", true},
      {"caf\xC3\xA9", true},
      {"", true},
      {"..", true},
      {"a/b", true},
  };
  for (const auto& [name, may] : cases)
    EXPECT_EQ(names.may_have_record(name), may) << name;
}

// Names enough for a table of many lines, of every length up to 18: each
// is found, in any case, and the names between them are not.
TEST(InstalledNames, FindsEveryEntryOfALargeListing) {
  // For 17 and 'x' this gives "pxx17", and for 17 and 'X' "PXX17": the first letter follows the
  // case of the filler, and the number keeps the names distinct.
  const auto name = [](int i, char x) {
    std::string text(1, static_cast<char>(x - 'x' + 'p'));
    text.append(static_cast<std::size_t>(i % 15), x);
    text += std::to_string(i);
    return text;
  };
  std::vector<std::string> dirs;
  for (int i = 0; i < 600; i += 2)
    dirs.push_back(name(i, 'x'));
  // The 300 directories and notes.txt make 301 keys, so the line count doubles up to 128, the
  // first power of two with room for 602.
  const AppsRoot root(dirs);
  const InstalledNames names(root.dir.path());
  // Entries were made in lower case and are asked for in capitals, so even numbers are found only
  // if both sides fold alike.
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(names.may_have_record(name(i, 'X')), i % 2 == 0) << name(i, 'X');
}

// "vim" is plain and matches no entry, so a usable listing would rule it out; here each filter is
// left without one, and the answer must stay true.
TEST(InstalledNames, EveryNameMayHaveARecordWhenAppsCannotTellOrIsNotAscii) {
  const AppsRoot non_ascii({"git", "caf\xC3\xA9"});
  EXPECT_TRUE(InstalledNames(non_ascii.dir.path()).may_have_record("vim"));
  test_support::TempTree no_apps("pelk-apps");
  EXPECT_TRUE(InstalledNames(no_apps.path()).may_have_record("vim"));
  EXPECT_TRUE(InstalledNames().may_have_record("vim"));
}

}  // namespace
}  // namespace pelk::apps
