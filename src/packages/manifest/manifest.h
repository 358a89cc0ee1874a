// manifest::Manifest: a package manifest of a bucket or of an installed
// package. 32 keys, only `version` required; every other field empty when its
// key is absent or null. Plain value; reading touches no shared state.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "json/reader.h"
#include "platform/platform.h"
#include "util/error.h"

namespace pelk::manifest {

// `license` record: an identifier with an optional address.
struct License {
  std::string identifier;
  std::optional<std::string> url;
  friend bool operator==(const License&, const License&) = default;
};

// A license given as a License record or as a plain string.
struct PackageLicense {
  std::variant<License, std::string> value;
  friend bool operator==(const PackageLicense&, const PackageLicense&) = default;
};

// Text form shown by describe: the string itself, or the identifier followed
// by " (url)" when a url is given (also when it is empty).
std::string to_text(const PackageLicense& license);

struct Manifest {
  // ... the other fields of the 32 (in key order) ...
  std::optional<std::string> description;
  std::optional<std::string> homepage;
  std::optional<PackageLicense> license;
  std::string version;

  static json::Expected<Manifest> read_json(json::Reader& reader);
  static Result<Manifest> from_path(const platform::Path& path);
};

}  // namespace pelk::manifest
