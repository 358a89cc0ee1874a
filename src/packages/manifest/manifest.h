// manifest::Manifest: a package manifest of a bucket or of an installed
// package, with its nested records and the value forms that accept several
// JSON shapes. 32 keys, only `version` required; every other field empty when
// its key is absent or null. Fields are declared in the ASCII order of their
// keys, which is also the order of a record's array form.
//
// Plain values; reading touches no shared state, so manifests are read on
// many threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "packages/boxed.h"
#include "packages/free_form.h"

namespace pelk::manifest {

// An optional value held on the heap: used for the large blocks so that a
// manifest without them stays small.
template <class T>
using Boxed = packages::Boxed<T>;

using FreeFormObject = packages::FreeFormObject;
using StringList = std::vector<std::string>;

// ---- Value forms: each holds exactly one of its variants. ----

struct StringOrArrayOfStrings {
  static constexpr std::string_view kUnionName = "StringOrArrayOfStrings";
  std::variant<std::string, StringList> value;
  friend bool operator==(const StringOrArrayOfStrings&, const StringOrArrayOfStrings&) = default;
};

struct StringOrArrayOfStringsElement {
  static constexpr std::string_view kUnionName = "StringOrArrayOfStringsElement";
  std::variant<std::string, StringList> value;
  friend bool operator==(const StringOrArrayOfStringsElement&,
                         const StringOrArrayOfStringsElement&) = default;
};

// `bin` and `persist`: one string, or a list mixing strings and lists of
// strings.
struct StringOrMixedList {
  static constexpr std::string_view kUnionName = "StringOrArrayOfStringsOrAnArrayOfArrayOfStrings";
  std::variant<std::string, std::vector<StringOrArrayOfStringsElement>> value;
  friend bool operator==(const StringOrMixedList&, const StringOrMixedList&) = default;
};

// `license` record: an identifier with an optional address.
struct License {
  std::string identifier;
  std::optional<std::string> url;
  friend bool operator==(const License&, const License&) = default;
};

// A license given as a License record or as a plain string.
struct PackageLicense {
  static constexpr std::string_view kUnionName = "PackageLicense";
  std::variant<License, std::string> value;
  friend bool operator==(const PackageLicense&, const PackageLicense&) = default;
};

// The `license` of an autoupdate block: same forms, its own name.
struct AutoupdateLicense {
  static constexpr std::string_view kUnionName = "AutoupdateLicense";
  std::variant<License, std::string> value;
  friend bool operator==(const AutoupdateLicense&, const AutoupdateLicense&) = default;
};

// Text form shown by describe: the string itself, or the identifier followed
// by " (url)" when a url is given (also when it is empty).
std::string to_text(const PackageLicense& license);

// ---- Version check. ----

struct SourceforgeClass {
  std::optional<std::string> path;
  std::optional<std::string> project;
  friend bool operator==(const SourceforgeClass&, const SourceforgeClass&) = default;
};

struct SourceforgeUnion {
  static constexpr std::string_view kUnionName = "SourceforgeUnion";
  std::variant<SourceforgeClass, std::string> value;
  friend bool operator==(const SourceforgeUnion&, const SourceforgeUnion&) = default;
};

struct CheckverClass {
  std::optional<std::string> github;
  std::optional<std::string> jp;
  std::optional<std::string> jsonpath;
  std::optional<std::string> re;
  std::optional<std::string> regex;
  std::optional<std::string> replace;
  std::optional<bool> reverse;
  std::optional<StringOrArrayOfStrings> script;
  std::optional<SourceforgeUnion> sourceforge;
  std::optional<std::string> url;
  std::optional<std::string> useragent;
  std::optional<std::string> xpath;
  friend bool operator==(const CheckverClass&, const CheckverClass&) = default;
};

struct Checkver {
  static constexpr std::string_view kUnionName = "Checkver";
  std::variant<CheckverClass, std::string> value;
  friend bool operator==(const Checkver&, const Checkver&) = default;
};

// ---- Installation blocks. ----

struct Installer {
  std::optional<std::string> comment;  // "_comment"
  std::optional<StringOrArrayOfStrings> args;
  std::optional<std::string> file;
  std::optional<bool> keep;
  std::optional<StringOrArrayOfStrings> script;
  friend bool operator==(const Installer&, const Installer&) = default;
};

struct Uninstaller {
  std::optional<StringOrArrayOfStrings> args;
  std::optional<std::string> file;
  std::optional<StringOrArrayOfStrings> script;
  friend bool operator==(const Uninstaller&, const Uninstaller&) = default;
};

// The keys given for one processor architecture, in the `architecture`
// block. (Messages call it The32BitClass.)
struct ArchBlock {
  std::optional<StringOrMixedList> bin;
  Boxed<Checkver> checkver;
  std::optional<StringOrArrayOfStrings> env_add_path;
  std::optional<FreeFormObject> env_set;
  std::optional<StringOrArrayOfStrings> extract_dir;
  std::optional<StringOrArrayOfStrings> hash;
  std::optional<Installer> installer;
  std::optional<StringOrArrayOfStrings> msi;
  std::optional<StringOrArrayOfStrings> post_install;
  std::optional<StringOrArrayOfStrings> post_uninstall;
  std::optional<StringOrArrayOfStrings> pre_install;
  std::optional<StringOrArrayOfStrings> pre_uninstall;
  std::optional<std::vector<StringList>> shortcuts;
  std::optional<Uninstaller> uninstaller;
  std::optional<StringOrArrayOfStrings> url;
  friend bool operator==(const ArchBlock&, const ArchBlock&) = default;
};

struct Architecture {
  Boxed<ArchBlock> x32;    // "32bit"
  Boxed<ArchBlock> x64;    // "64bit"
  Boxed<ArchBlock> arm64;  // "arm64"
  friend bool operator==(const Architecture&, const Architecture&) = default;
};

// ---- Autoupdate. ----

// The `type` and `mode` of a hash extraction. (Messages call them Type and
// Mode.)
enum class HashType { kMd5, kSha1, kSha256, kSha512 };
enum class HashMode { kDownload, kExtract, kFosshub, kJson, kMetalink, kRdf, kSourceforge, kXpath };

struct HashExtraction {
  std::optional<std::string> find;
  std::optional<std::string> jp;
  std::optional<std::string> jsonpath;
  std::optional<HashMode> mode;
  std::optional<std::string> regex;
  std::optional<HashType> type;
  std::optional<std::string> url;
  std::optional<std::string> xpath;
  friend bool operator==(const HashExtraction&, const HashExtraction&) = default;
};

struct HashExtractionOrArrayOfHashExtractions {
  static constexpr std::string_view kUnionName = "HashExtractionOrArrayOfHashExtractions";
  std::variant<std::string, HashExtraction, std::vector<HashExtraction>> value;
  friend bool operator==(const HashExtractionOrArrayOfHashExtractions&,
                         const HashExtractionOrArrayOfHashExtractions&) = default;
};

// The `installer` of Autoupdate.
struct AutoupdateInstaller {
  std::optional<std::string> file;
  friend bool operator==(const AutoupdateInstaller&, const AutoupdateInstaller&) = default;
};

// The `installer` of AutoupdateArch: the same shape under its own name.
// (Messages call it PurpleInstaller.)
struct AutoupdateArchInstaller {
  std::optional<std::string> file;
  friend bool operator==(const AutoupdateArchInstaller&, const AutoupdateArchInstaller&) = default;
};

struct AutoupdatePsmodule {
  std::optional<std::string> name;
  friend bool operator==(const AutoupdatePsmodule&, const AutoupdatePsmodule&) = default;
};

// The autoupdate keys given for one processor architecture.
struct AutoupdateArch {
  std::optional<StringOrMixedList> bin;
  std::optional<StringOrArrayOfStrings> env_add_path;
  std::optional<FreeFormObject> env_set;
  std::optional<StringOrArrayOfStrings> extract_dir;
  std::optional<HashExtractionOrArrayOfHashExtractions> hash;
  std::optional<AutoupdateArchInstaller> installer;
  std::optional<std::vector<StringList>> shortcuts;
  std::optional<StringOrArrayOfStrings> url;
  friend bool operator==(const AutoupdateArch&, const AutoupdateArch&) = default;
};

struct AutoupdateArchitecture {
  Boxed<AutoupdateArch> x32;    // "32bit"
  Boxed<AutoupdateArch> x64;    // "64bit"
  Boxed<AutoupdateArch> arm64;  // "arm64"
  friend bool operator==(const AutoupdateArchitecture&, const AutoupdateArchitecture&) = default;
};

struct Autoupdate {
  std::optional<AutoupdateArchitecture> architecture;
  std::optional<StringOrMixedList> bin;
  std::optional<StringOrArrayOfStrings> env_add_path;
  std::optional<FreeFormObject> env_set;
  std::optional<StringOrArrayOfStrings> extract_dir;
  std::optional<HashExtractionOrArrayOfHashExtractions> hash;
  std::optional<AutoupdateInstaller> installer;
  std::optional<AutoupdateLicense> license;
  std::optional<StringOrArrayOfStrings> notes;
  std::optional<StringOrMixedList> persist;
  std::optional<AutoupdatePsmodule> psmodule;
  std::optional<std::vector<StringList>> shortcuts;
  std::optional<StringOrArrayOfStrings> url;
  friend bool operator==(const Autoupdate&, const Autoupdate&) = default;
};

// ---- Small leaf records of the top level. ----

struct Psmodule {
  std::optional<std::string> name;
  friend bool operator==(const Psmodule&, const Psmodule&) = default;
};

// `suggest`: an object whose content is checked for well-formedness and
// dropped (or an empty array).
struct Suggest {
  friend bool operator==(const Suggest&, const Suggest&) = default;
};

// ---- The manifest. ----

struct Manifest {
  std::optional<StringOrArrayOfStrings> comment_lines;  // "##"
  std::optional<std::string> schema;                    // "$schema"
  std::optional<StringOrArrayOfStrings> comment;        // "_comment"
  Boxed<Architecture> architecture;
  Boxed<Autoupdate> autoupdate;
  std::optional<StringOrMixedList> bin;
  Boxed<Checkver> checkver;
  std::optional<FreeFormObject> cookie;
  std::optional<StringOrArrayOfStrings> depends;
  std::optional<std::string> description;
  std::optional<StringOrArrayOfStrings> env_add_path;
  std::optional<FreeFormObject> env_set;
  std::optional<StringOrArrayOfStrings> extract_dir;
  std::optional<StringOrArrayOfStrings> extract_to;
  std::optional<StringOrArrayOfStrings> hash;
  std::optional<std::string> homepage;
  std::optional<bool> innosetup;
  std::optional<Installer> installer;
  std::optional<PackageLicense> license;
  std::optional<StringOrArrayOfStrings> msi;
  std::optional<StringOrArrayOfStrings> notes;
  std::optional<StringOrMixedList> persist;
  std::optional<StringOrArrayOfStrings> post_install;
  std::optional<StringOrArrayOfStrings> post_uninstall;
  std::optional<StringOrArrayOfStrings> pre_install;
  std::optional<StringOrArrayOfStrings> pre_uninstall;
  std::optional<Psmodule> psmodule;
  std::optional<std::vector<StringList>> shortcuts;
  std::optional<Suggest> suggest;
  std::optional<Uninstaller> uninstaller;
  std::optional<StringOrArrayOfStrings> url;
  std::string version;

  friend bool operator==(const Manifest&, const Manifest&) = default;

  // Reads one manifest value; the caller checks what follows it.
  static json::Expected<Manifest> read_json(json::Reader& reader);
};

// The version of a manifest, for callers that need nothing else: the value is
// read as a Manifest, with the same failures reported the same way, and only
// `version` is kept (the rest is checked, not built).
struct ManifestVersion {
  // Read by the quick pass first (see packages/from_path.h).
  static constexpr bool kQuickFirst = true;
  std::string version;

  static json::Expected<ManifestVersion> read_json(json::Reader& reader);
};

}  // namespace pelk::manifest
