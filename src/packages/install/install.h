// install::Manifest: the install record current/install.json of an installed
// package. Four optional fields. Plain value; reading touches no shared state.
#pragma once

#include <optional>
#include <string>

#include "json/reader.h"
#include "packages/from_path.h"
#include "platform/platform.h"
#include "util/error.h"

namespace pelk::install {

// The `architecture` an install record names: "32bit", "64bit", or any other
// value.
enum class Architecture { k32bit, k64bit, kUnrecognised };

struct Manifest {
  std::optional<std::string> bucket;
  std::optional<bool> hold;
  std::optional<std::string> url;
  std::optional<Architecture> architecture;

  // Where the package came from: `bucket` when only it is given, `url` when
  // only it is given, "Unknown" when both or neither are (an empty string
  // counts as given).
  std::string install_source() const;

  static json::Expected<Manifest> read_json(json::Reader& reader);
  // Loads an install record file (see packages/from_path.h).
  static Result<Manifest> from_path(const platform::Path& path, packages::ReportSink report);
  static Result<Manifest> from_path(const platform::Path::string_type& path,
                                    packages::ReportSink report);
};

}  // namespace pelk::install
