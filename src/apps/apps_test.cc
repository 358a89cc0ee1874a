#include "apps/apps.h"

#include <gtest/gtest.h>

#include <string>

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
  for (const char* root : {"root", "root/", "/", "", "a/../b"}) {
    const InstallRecordPaths records{platform::Path(root)};
    for (const char* name : {"git", "caf\xC3\xA9", ".", "x"}) {
      EXPECT_EQ(records.of(name),
                package_install_record(platform::Path(root), name).native())
          << "'" << root << "', '" << name << "'";
    }
  }
}

TEST(Apps, NamedPackageIsTakenAsUtf8) {
  const platform::Path record = package_install_record(platform::Path("r"), "caf\xC3\xA9");
  EXPECT_EQ(package_name(record.parent_path().parent_path()), "caf\xC3\xA9");
}

}  // namespace
}  // namespace pelk::apps
