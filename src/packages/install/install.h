// install::Manifest: the install record current/install.json of an installed
// package. Four optional fields. Plain value; reading touches no shared state.
#pragma once

#include <optional>
#include <string>

#include "json/reader.h"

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

  // Read by the quick pass first (see packages/from_path.h).
  static constexpr bool kQuickFirst = true;
  static json::Expected<Manifest> read_json(json::Reader& reader);
};

}  // namespace pelk::install
