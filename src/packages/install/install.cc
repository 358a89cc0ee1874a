#include "packages/install/install.h"

#include <tuple>

#include "packages/codecs.h"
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
  // The same on the quick pass's tokens; a string with escapes is left to
  // the reader, which decodes it.
  static json::Tokens::At accept_into(const json::Tokens& in, json::Tokens::At at, int depth,
                                      install::Architecture& out) {
    if (in.peek(at) == '"') {
      std::string_view text;
      if ((at = in.plain_string(at, text))) {
        out = text == "32bit"   ? install::Architecture::k32bit
              : text == "64bit" ? install::Architecture::k64bit
                                : install::Architecture::kUnrecognised;
      }
      return at;
    }
    if ((at = in.skip_value(at, depth)))
      out = install::Architecture::kUnrecognised;
    return at;
  }
};

template <>
struct Schema<install::Manifest> {
  static constexpr std::string_view kName = "Manifest";
  // The order matters: the array form `["main",null,null,null]` fills the fields by position.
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
  // Equal means both or neither. Past this line exactly one is set, so dereferencing `url` is
  // valid when `bucket` is empty.
  if (bucket.has_value() == url.has_value())
    return "Unknown";
  return bucket ? *bucket : *url;
}

json::Expected<Manifest> Manifest::read_json(json::Reader& reader) {
  using Rule = packages::RecordReader<Manifest>;
  json::Expected<Manifest> out{std::in_place};
  // Nearly every record is taken whole by the quick pass; the reader reads
  // the others, and gives a failure its message and place.
  if (reader.take_whole([&](const json::Tokens& in, json::Tokens::At at) {
        return Rule::accept_read(in, at, 0, *out);
      }))
    return out;
  *out = Manifest{};
  if (auto read = Rule::read(reader, *out); !read)
    out = std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace pelk::install
