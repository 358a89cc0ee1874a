// Fuzz target: an install record read from any text, as the file loader
// reads it (valid UTF-8, leading byte-order marks skipped, one value and
// nothing after it).
//
// Besides the sanitizers, each input is checked against a second reading of
// the same text: the text read as a generic JSON value, and the install
// record's rule applied to that value (exact decoded keys, unknown keys
// skipped, a repeated key fails, null leaves a field absent, the array form
// bucket, hold, url, architecture, the architecture never failing). The
// record must succeed exactly when the rule says so, with the same fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "packages/install/install.h"
#include "support/fuzz_checks.h"

namespace pelk::fuzz {
namespace {

using install::Manifest;

bool is_null(const json::Value& v) {
  return std::holds_alternative<json::Null>(v.data);
}

bool text(const json::Value& v, std::optional<std::string>& field) {
  if (is_null(v))
    return true;
  const auto* s = std::get_if<std::string>(&v.data);
  if (s == nullptr)
    return false;
  field = *s;
  return true;
}

bool field(std::size_t index, const json::Value& v, Manifest& out) {
  switch (index) {
    case 0:
      return text(v, out.bucket);
    case 1:
      if (is_null(v))
        return true;
      if (!std::holds_alternative<bool>(v.data))
        return false;
      out.hold = std::get<bool>(v.data);
      return true;
    case 2:
      return text(v, out.url);
    default: {
      if (is_null(v))
        return true;
      const auto* s = std::get_if<std::string>(&v.data);
      out.architecture = s && *s == "32bit"   ? install::Architecture::k32bit
                         : s && *s == "64bit" ? install::Architecture::k64bit
                                              : install::Architecture::kUnrecognised;
      return true;
    }
  }
}

// The record that reading `value` must give, or nullopt when it must fail.
std::optional<Manifest> predict(const json::Value& value) {
  Manifest out;
  if (const auto* array = std::get_if<json::Array>(&value.data)) {
    if (array->size() != 4)
      return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!field(i, (*array)[i], out))
        return std::nullopt;
    }
    return out;
  }
  const auto* object = std::get_if<json::Object>(&value.data);
  if (object == nullptr)
    return std::nullopt;
  static constexpr std::string_view kKeys[] = {"bucket", "hold", "url", "architecture"};
  bool seen[4] = {};
  for (const auto& [key, v] : *object) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (key != kKeys[i])
        continue;
      if (seen[i] || !field(i, v, out))
        return std::nullopt;
      seen[i] = true;
    }
  }
  return out;
}

bool same(const Manifest& a, const Manifest& b) {
  return a.bucket == b.bucket && a.hold == b.hold && a.url == b.url &&
         a.architecture == b.architecture;
}

}  // namespace
}  // namespace pelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelk;
  const auto text = fuzz::loader_text(data, size);
  if (!text)
    return -1;

  json::Reader reader(*text);
  json::Expected<install::Manifest> record = install::Manifest::read_json(reader);
  if (record) {
    if (auto end = reader.finish(); !end)
      record = std::unexpected(end.error());
  }
  if (!record)
    fuzz::check_failure(record.error(), *text);

  json::Reader generic(*text);
  auto value = generic.read_value();
  if (value && !generic.finish())
    value = std::unexpected(json::Failure{"trailing", 0});
  if (!value) {
    if (record)
      fuzz::violated("install record read from text that is not JSON", *text);
    return 0;
  }
  const auto expected = fuzz::predict(*value);
  if (expected && !record) {
    fuzz::violated("install record failed where its rule reads", record.error().message);
  }
  if (!expected && record)
    fuzz::violated("install record read where its rule fails", *text);
  if (record && !fuzz::same(*record, *expected)) {
    fuzz::violated("install record fields differ", *text);
  }
  return 0;
}
