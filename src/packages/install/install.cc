#include "packages/install/install.h"

#include <tuple>

#include "packages/codecs.h"
#include "packages/from_path.h"
#include "packages/record.h"

namespace pelk::packages {

// The architecture never fails on its kind: the exact strings "32bit" and
// "64bit" are recognised, every other value (checked to be well-formed) is
// Unrecognised. null is absence, handled by the optional field.
template <>
struct Codec<install::Architecture> {
  static json::Expected<void> read(json::Reader& reader, install::Architecture& out, Container) {
    auto kind = reader.peek();
    if (!kind)
      return std::unexpected(std::move(kind.error()));
    if (*kind == json::Kind::kString) {
      std::string text;
      if (auto read = reader.read_string(text); !read)
        return read;
      out = text == "32bit"   ? install::Architecture::k32bit
            : text == "64bit" ? install::Architecture::k64bit
                              : install::Architecture::kUnrecognised;
      return {};
    }
    if (auto skipped = reader.skip_value(); !skipped)
      return skipped;
    out = install::Architecture::kUnrecognised;
    return {};
  }
  static json::Expected<void> check(json::Reader& reader, Container container) {
    install::Architecture ignored{};
    return read(reader, ignored, container);
  }
};

template <>
struct Schema<install::Manifest> {
  static constexpr std::string_view kName = "Manifest";
  static constexpr auto kFields = std::tuple{
      field("bucket", &install::Manifest::bucket),
      field("hold", &install::Manifest::hold),
      field("url", &install::Manifest::url),
      field("architecture", &install::Manifest::architecture),
  };
};

}  // namespace pelk::packages

namespace pelk::install {

std::string Manifest::install_source() const {
  if (bucket.has_value() == url.has_value())
    return "Unknown";
  return bucket ? *bucket : *url;
}

json::Expected<Manifest> Manifest::read_json(json::Reader& reader) {
  return packages::read_record<Manifest>(reader);
}

Result<Manifest> Manifest::from_path(const platform::Path& path, packages::ReportSink report) {
  return packages::from_path<Manifest>(path, report);
}

Result<Manifest> Manifest::from_path(const platform::Path::string_type& path,
                                     packages::ReportSink report) {
  return packages::from_path<Manifest>(path, report);
}

}  // namespace pelk::install
