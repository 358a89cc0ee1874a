/*
 * Describes the JSON form of a package manifest and reads it. Each record type gets a schema that
 * ties its JSON keys to members, and each enum a list of its accepted strings; the generic record
 * reader works from these tables, so there is no parsing code per type. The full manifest goes
 * through packages::read_record, while the version-only form uses the same Manifest schema but
 * keeps a single field. The schemas must come before the functions that instantiate the reader,
 * because a template specialization has to be declared before its first use.
 */
#include "packages/manifest/manifest.h"

#include <tuple>

#include "packages/codecs.h"
#include "packages/from_path.h"
#include "packages/record.h"
#include "packages/union_codec.h"

namespace pelk::packages {

using namespace manifest;  // NOLINT: the schemas below name every record

// Schemas, leaves first; keys in declaration (ASCII) order.

template <>
struct Schema<License> {
  // The name is what failure messages call the record, so changing it changes the text users see.
  static constexpr std::string_view kName = "License";
  // The order matters as well as the keys: a record may also be written as an array, whose
  // elements are matched to the fields by position.
  static constexpr auto kFields = std::tuple{
      field("identifier", &License::identifier),
      field("url", &License::url),
  };
};

// The object form of `sourceforge`; a plain string is the other form, held by SourceforgeUnion.
template <>
struct Schema<SourceforgeClass> {
  static constexpr std::string_view kName = "SourceforgeClass";
  static constexpr auto kFields = std::tuple{
      field("path", &SourceforgeClass::path),
      field("project", &SourceforgeClass::project),
  };
};

template <>
struct Schema<CheckverClass> {
  static constexpr std::string_view kName = "CheckverClass";
  // `jp` and `jsonpath`, like `re` and `regex`, are separate keys with separate members. Nothing
  // is merged here: {"re":"a"} fills `re` and leaves `regex` empty, so code using the record has
  // to look at both.
  static constexpr auto kFields = std::tuple{
      field("github", &CheckverClass::github),
      field("jp", &CheckverClass::jp),
      field("jsonpath", &CheckverClass::jsonpath),
      field("re", &CheckverClass::re),
      field("regex", &CheckverClass::regex),
      field("replace", &CheckverClass::replace),
      field("reverse", &CheckverClass::reverse),
      field("script", &CheckverClass::script),
      field("sourceforge", &CheckverClass::sourceforge),
      field("url", &CheckverClass::url),
      field("useragent", &CheckverClass::useragent),
      field("xpath", &CheckverClass::xpath),
  };
};

template <>
struct Schema<Installer> {
  static constexpr std::string_view kName = "Installer";
  // `_comment` comes first because an underscore sorts before lowercase letters in ASCII; the
  // member drops the underscore.
  static constexpr auto kFields = std::tuple{
      field("_comment", &Installer::comment), field("args", &Installer::args),
      field("file", &Installer::file),        field("keep", &Installer::keep),
      field("script", &Installer::script),
  };
};

template <>
struct Schema<Uninstaller> {
  static constexpr std::string_view kName = "Uninstaller";
  static constexpr auto kFields = std::tuple{
      field("args", &Uninstaller::args),
      field("file", &Uninstaller::file),
      field("script", &Uninstaller::script),
  };
};

template <>
struct Schema<ArchBlock> {
  // One schema serves all three architecture blocks, so messages use this name even for a mistake
  // inside "arm64".
  static constexpr std::string_view kName = "The32BitClass";
  static constexpr auto kFields = std::tuple{
      field("bin", &ArchBlock::bin),
      field("checkver", &ArchBlock::checkver),
      field("env_add_path", &ArchBlock::env_add_path),
      field("env_set", &ArchBlock::env_set),
      field("extract_dir", &ArchBlock::extract_dir),
      field("hash", &ArchBlock::hash),
      field("installer", &ArchBlock::installer),
      field("msi", &ArchBlock::msi),
      field("post_install", &ArchBlock::post_install),
      field("post_uninstall", &ArchBlock::post_uninstall),
      field("pre_install", &ArchBlock::pre_install),
      field("pre_uninstall", &ArchBlock::pre_uninstall),
      field("shortcuts", &ArchBlock::shortcuts),
      field("uninstaller", &ArchBlock::uninstaller),
      field("url", &ArchBlock::url),
  };
};

template <>
struct Schema<Architecture> {
  static constexpr std::string_view kName = "Architecture";
  // The keys "32bit" and "64bit" cannot be C++ identifiers, hence the members x32 and x64.
  static constexpr auto kFields = std::tuple{
      field("32bit", &Architecture::x32),
      field("64bit", &Architecture::x64),
      field("arm64", &Architecture::arm64),
  };
};

template <>
struct EnumSchema<HashType> {
  static constexpr std::string_view kName = "Type";
  // Listed in the order of the HashType enumerators: "sha256" is at index 2, as is kSha256. Keep
  // the two in step. The explicit size refuses a fifth string at compile time, but a forgotten one
  // would leave an empty entry.
  static constexpr std::array<std::string_view, 4> kValues = {"md5", "sha1", "sha256", "sha512"};
};

template <>
struct EnumSchema<HashMode> {
  static constexpr std::string_view kName = "Mode";
  // Same order as HashMode, from "download" at 0 to "xpath" at 7; a new mode needs the enumerator,
  // the string and the size changed together.
  static constexpr std::array<std::string_view, 8> kValues = {
      "download", "extract", "fosshub", "json", "metalink", "rdf", "sourceforge", "xpath"};
};

template <>
struct Schema<HashExtraction> {
  static constexpr std::string_view kName = "HashExtraction";
  // `mode` and `type` are read as the enums above; the other six are plain strings.
  static constexpr auto kFields = std::tuple{
      field("find", &HashExtraction::find),         field("jp", &HashExtraction::jp),
      field("jsonpath", &HashExtraction::jsonpath), field("mode", &HashExtraction::mode),
      field("regex", &HashExtraction::regex),       field("type", &HashExtraction::type),
      field("url", &HashExtraction::url),           field("xpath", &HashExtraction::xpath),
  };
};

template <>
struct Schema<AutoupdateInstaller> {
  static constexpr std::string_view kName = "AutoupdateInstaller";
  static constexpr auto kFields = std::tuple{field("file", &AutoupdateInstaller::file)};
};

// Same single key as AutoupdateInstaller. A schema is chosen by type, so a distinct type is what
// lets the two blocks have different names in messages.
template <>
struct Schema<AutoupdateArchInstaller> {
  static constexpr std::string_view kName = "PurpleInstaller";
  static constexpr auto kFields = std::tuple{field("file", &AutoupdateArchInstaller::file)};
};

template <>
struct Schema<AutoupdatePsmodule> {
  static constexpr std::string_view kName = "AutoupdatePsmodule";
  static constexpr auto kFields = std::tuple{field("name", &AutoupdatePsmodule::name)};
};

template <>
struct Schema<AutoupdateArch> {
  static constexpr std::string_view kName = "AutoupdateArch";
  // All eight keys also exist in Autoupdate, but `installer` has its own type here. There is no
  // `architecture` key, so these blocks do not nest.
  static constexpr auto kFields = std::tuple{
      field("bin", &AutoupdateArch::bin),
      field("env_add_path", &AutoupdateArch::env_add_path),
      field("env_set", &AutoupdateArch::env_set),
      field("extract_dir", &AutoupdateArch::extract_dir),
      field("hash", &AutoupdateArch::hash),
      field("installer", &AutoupdateArch::installer),
      field("shortcuts", &AutoupdateArch::shortcuts),
      field("url", &AutoupdateArch::url),
  };
};

template <>
struct Schema<AutoupdateArchitecture> {
  static constexpr std::string_view kName = "AutoupdateArchitecture";
  static constexpr auto kFields = std::tuple{
      field("32bit", &AutoupdateArchitecture::x32),
      field("64bit", &AutoupdateArchitecture::x64),
      field("arm64", &AutoupdateArchitecture::arm64),
  };
};

template <>
struct Schema<Autoupdate> {
  static constexpr std::string_view kName = "Autoupdate";
  // `hash` differs from the manifest's own: it takes a string, a HashExtraction or a list of them,
  // while Manifest takes a string or a list of strings.
  static constexpr auto kFields = std::tuple{
      field("architecture", &Autoupdate::architecture),
      field("bin", &Autoupdate::bin),
      field("env_add_path", &Autoupdate::env_add_path),
      field("env_set", &Autoupdate::env_set),
      field("extract_dir", &Autoupdate::extract_dir),
      field("hash", &Autoupdate::hash),
      field("installer", &Autoupdate::installer),
      field("license", &Autoupdate::license),
      field("notes", &Autoupdate::notes),
      field("persist", &Autoupdate::persist),
      field("psmodule", &Autoupdate::psmodule),
      field("shortcuts", &Autoupdate::shortcuts),
      field("url", &Autoupdate::url),
  };
};

template <>
struct Schema<Psmodule> {
  static constexpr std::string_view kName = "Psmodule";
  static constexpr auto kFields = std::tuple{field("name", &Psmodule::name)};
};

template <>
struct Schema<Suggest> {
  static constexpr std::string_view kName = "Suggest";
  // With no fields, no key is known, so whatever an object holds is skipped as unknown and nothing
  // is stored. In array form, zero fields means an empty array.
  static constexpr auto kFields = std::tuple{};
};

template <>
struct Schema<Manifest> {
  static constexpr std::string_view kName = "Manifest";
  // ASCII order puts "##" first, then "$schema", then "_comment", then the letters. `version` is
  // the one member that is neither optional nor boxed, which is what makes its key required.
  // Inserting a key shifts the array position of those after it.
  static constexpr auto kFields = std::tuple{
      field("##", &Manifest::comment_lines),
      field("$schema", &Manifest::schema),
      field("_comment", &Manifest::comment),
      field("architecture", &Manifest::architecture),
      field("autoupdate", &Manifest::autoupdate),
      field("bin", &Manifest::bin),
      field("checkver", &Manifest::checkver),
      field("cookie", &Manifest::cookie),
      field("depends", &Manifest::depends),
      field("description", &Manifest::description),
      field("env_add_path", &Manifest::env_add_path),
      field("env_set", &Manifest::env_set),
      field("extract_dir", &Manifest::extract_dir),
      field("extract_to", &Manifest::extract_to),
      field("hash", &Manifest::hash),
      field("homepage", &Manifest::homepage),
      field("innosetup", &Manifest::innosetup),
      field("installer", &Manifest::installer),
      field("license", &Manifest::license),
      field("msi", &Manifest::msi),
      field("notes", &Manifest::notes),
      field("persist", &Manifest::persist),
      field("post_install", &Manifest::post_install),
      field("post_uninstall", &Manifest::post_uninstall),
      field("pre_install", &Manifest::pre_install),
      field("pre_uninstall", &Manifest::pre_uninstall),
      field("psmodule", &Manifest::psmodule),
      field("shortcuts", &Manifest::shortcuts),
      field("suggest", &Manifest::suggest),
      field("uninstaller", &Manifest::uninstaller),
      field("url", &Manifest::url),
      field("version", &Manifest::version),
  };
};

}  // namespace pelk::packages

namespace pelk::manifest {

std::string to_text(const PackageLicense& license) {
  // The variant holds either a string or a License, so once the string is ruled out the std::get
  // below finds its record.
  if (const auto* text = std::get_if<std::string>(&license.value))
    return *text;
  const auto& record = std::get<License>(license.value);
  // Tests presence, not content: "MIT" without a url gives "MIT", with url "u" gives "MIT (u)",
  // and with an empty url gives "MIT ()".
  if (!record.url)
    return record.identifier;
  return record.identifier + " (" + *record.url + ")";
}

json::Expected<Manifest> Manifest::read_json(json::Reader& reader) {
  return packages::read_record<Manifest>(reader);
}

Result<Manifest> Manifest::from_path(const platform::Path& path, packages::ReportSink report) {
  return packages::from_path<Manifest>(path, report);
}

json::Expected<ManifestVersion> ManifestVersion::read_json(json::Reader& reader) {
  using Rule = packages::RecordReader<Manifest>;
  // Found at compile time from the key, so it follows the field if the schema is reordered. Being
  // a constant, it can serve as a template argument, also inside the lambda without a capture.
  static constexpr std::size_t kVersion = Rule::field_index("version");
  // Starts out holding a value, so that both passes can write straight into out->version.
  json::Expected<ManifestVersion> out{std::in_place};
  // Nearly every manifest is taken whole by the quick pass; the reader reads
  // the others, and gives a failure its message and place.
  if (reader.take_whole([&](const json::Tokens& in, json::Tokens::At at) {
        // Goes over the whole manifest by the Manifest schema but stores only the field numbered
        // kVersion; 0 is the starting nesting depth.
        return Rule::accept_one<kVersion>(in, at, 0, out->version);
      }))
    return out;
  // A quick pass that gave up may already have stored a version, for instance when the trouble
  // comes after that key. The reader starts again from the beginning and must not find that
  // leftover.
  out->version.clear();
  // On failure the error replaces the value in `out`, so a version read before the fault is never
  // returned.
  if (auto read = Rule::read_one<kVersion>(reader, out->version); !read)
    out = std::unexpected(std::move(read.error()));
  return out;
}

Result<ManifestVersion> ManifestVersion::from_path(const platform::Path::string_type& path,
                                                   packages::ReportSink report) {
  return packages::from_path<ManifestVersion>(path, report);
}

}  // namespace pelk::manifest
