// Fuzz target: a whole package manifest read from any text, as the file
// loader reads it (valid UTF-8, leading byte-order marks skipped, one value
// and nothing after it).
//
// Loaded from any bytes for its version alone (indexed before the UTF-8
// check), a manifest comes to the same end as loaded whole: the same
// error, or the same version and the same report.
//
// Reading only the version (manifest::ManifestVersion, which tries the quick
// pass of json/index.h first) must give the same version or the same failure
// at the same offset as reading the whole manifest with the reader.
//
// Besides the sanitizers, each input is checked against a second reading of
// the same text: the text read as a generic JSON value, and the manifest's
// reading rule applied to that value field by field (exact decoded keys,
// unknown keys skipped, a repeated key fails, null empties an optional
// field, `version` required, the array form with one element per field,
// the unions tried in order). Where the value holds one of the large nested
// records (architecture, autoupdate, checkver, installer, uninstaller) only
// the other fields are predicted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "packages/from_path.h"
#include "packages/manifest/manifest.h"
#include "platform/platform.h"
#include "support/fuzz_checks.h"

namespace pelk::fuzz {
namespace {

using manifest::Manifest;

// The result of predicting a read. kUnknown means that a field was met whose rule is not modelled
// here, so neither success nor failure may be claimed for the whole value.
enum class Outcome { kOk, kFail, kUnknown };

// Combines two outcomes regardless of their order. Failure outranks unknown because one bad field
// sinks the manifest whatever an unpredicted field does: an "installer" object (unknown) beside a
// numeric "homepage" (failure) gives kFail.
Outcome worst(Outcome a, Outcome b) {
  if (a == Outcome::kFail || b == Outcome::kFail)
    return Outcome::kFail;
  // Unknown must outrank success, or a manifest with an unpredicted field would be reported as one
  // that has to read.
  if (a == Outcome::kUnknown || b == Outcome::kUnknown)
    return Outcome::kUnknown;
  return Outcome::kOk;
}

const std::string* as_string(const json::Value& v) {
  return std::get_if<std::string>(&v.data);
}
const json::Array* as_array(const json::Value& v) {
  return std::get_if<json::Array>(&v.data);
}
const json::Object* as_object(const json::Value& v) {
  return std::get_if<json::Object>(&v.data);
}
bool is_null(const json::Value& v) {
  return std::holds_alternative<json::Null>(v.data);
}

// Accepts an array holding nothing but strings; an empty array gives an empty list and true. On
// false, `out` may hold the elements before the bad one, as ["a", 1] leaves "a" in it, so callers
// use it only after true.
bool string_list(const json::Value& v, manifest::StringList& out) {
  const json::Array* array = as_array(v);
  if (array == nullptr)
    return false;
  out.clear();
  for (const json::Value& element : *array) {
    const std::string* s = as_string(element);
    if (s == nullptr)
      return false;
    out.push_back(*s);
  }
  return true;
}

// A lone string is stored as the string alternative, not as a list of one: "x" and ["x"] give
// different values, and the final comparison tells them apart. The field is left untouched on
// failure. The result is kOk or kFail, never kUnknown, which mixed_list relies on.
template <class Union>
Outcome string_or_list(const json::Value& v, std::optional<Union>& field) {
  if (const std::string* s = as_string(v)) {
    field = Union{*s};
    return Outcome::kOk;
  }
  manifest::StringList list;
  if (!string_list(v, list))
    return Outcome::kFail;
  field = Union{std::move(list)};
  return Outcome::kOk;
}

Outcome string_field(const json::Value& v, std::optional<std::string>& field) {
  const std::string* s = as_string(v);
  if (s == nullptr)
    return Outcome::kFail;
  field = *s;
  return Outcome::kOk;
}

// Allows one more level of nesting than string_or_list, which reads each element. ["a", ["b",
// "c"]] gives two elements, a string and a list, while [[["a"]]] fails because the inner list may
// hold only strings.
Outcome mixed_list(const json::Value& v, std::optional<manifest::StringOrMixedList>& field) {
  if (const std::string* s = as_string(v)) {
    field = manifest::StringOrMixedList{*s};
    return Outcome::kOk;
  }
  const json::Array* array = as_array(v);
  if (array == nullptr)
    return Outcome::kFail;
  std::vector<manifest::StringOrArrayOfStringsElement> elements;
  for (const json::Value& element : *array) {
    std::optional<manifest::StringOrArrayOfStringsElement> e;
    if (string_or_list(element, e) != Outcome::kOk)
      return Outcome::kFail;
    // `e` is engaged here, since string_or_list sets it whenever it returns kOk.
    elements.push_back(std::move(*e));
  }
  field = manifest::StringOrMixedList{std::move(elements)};
  return Outcome::kOk;
}

// Values of any JSON type are kept as they are. The map is built aside and moved in at the end, so
// an empty object yields an engaged but empty field, which differs from a null one.
Outcome free_form(const json::Value& v, std::optional<manifest::FreeFormObject>& field) {
  const json::Object* object = as_object(v);
  if (object == nullptr)
    return Outcome::kFail;
  manifest::FreeFormObject map;
  for (const auto& [key, value] : *object) {
    // A null keeps its key with an empty value instead of dropping it: {"A": null, "B": 1} gives
    // two entries. Assigning through the key also lets a later repeat replace the earlier value,
    // unlike the record readers, where a repeat fails.
    map[key] = is_null(value) ? std::nullopt : std::optional<json::Value>(value);
  }
  field = std::move(map);
  return Outcome::kOk;
}

// A record of optional string fields, `keys` in declaration order, with
// `required` naming the required one (or none).
bool string_record(const json::Value& v, std::span<const std::string_view> keys,
                   std::string_view required, std::vector<std::optional<std::string>>& out) {
  // Every slot starts empty and the size always matches `keys`, so after success a caller can
  // index `out` by key position, and a missing or null field reads as nullopt.
  out.assign(keys.size(), std::nullopt);
  // Reads the value for key number `i`. Null is refused only for the required key; elsewhere it
  // leaves the slot empty. With `required` given as "", no key matches it and every field may be
  // null.
  auto field = [&](std::size_t i, const json::Value& value) {
    if (is_null(value))
      return keys[i] != required;
    const std::string* s = as_string(value);
    if (s == nullptr)
      return false;
    out[i] = *s;
    return true;
  };
  // The array form goes by position and needs exactly one element per key. For the two license
  // keys, ["MIT", null] gives an identifier without a url, and ["MIT"] fails. A required key needs
  // no presence check here, since its element must exist and null is refused.
  if (const json::Array* array = as_array(v)) {
    if (array->size() != keys.size())
      return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!field(i, (*array)[i]))
        return false;
    }
    return true;
  }
  const json::Object* object = as_object(v);
  if (object == nullptr)
    return false;
  // Presence is tracked apart from `out` because a null leaves its slot empty and still counts as
  // a use of the key: {"url": null, "url": "x"} must fail as a repeat.
  std::vector<bool> seen(keys.size(), false);
  for (const auto& [key, value] : *object) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (key != keys[i])
        continue;
      if (seen[i])
        return false;
      seen[i] = true;
      if (!field(i, value))
        return false;
    }
  }
  // Catches a required key that never appeared. One that appeared as null has already failed in
  // `field`.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == required && !seen[i])
      return false;
  }
  return true;
}

// The record is tried before the plain string, following the union's order. The two accept
// different JSON types, so a string can never be taken for a record; an object without an
// identifier fails both.
Outcome license(const json::Value& v, std::optional<manifest::PackageLicense>& field) {
  static constexpr std::array<std::string_view, 2> kKeys = {"identifier", "url"};
  std::vector<std::optional<std::string>> fields;
  if (string_record(v, kKeys, "identifier", fields)) {
    // fields[0] can be dereferenced because string_record succeeds only when "identifier" holds a
    // string; the url may be empty and is passed on as an optional.
    field = manifest::PackageLicense{manifest::License{*fields[0], fields[1]}};
    return Outcome::kOk;
  }
  if (const std::string* s = as_string(v)) {
    field = manifest::PackageLicense{*s};
    return Outcome::kOk;
  }
  return Outcome::kFail;
}

// Nothing is required here, so {} gives a module without a name. In the array form the single
// element must still be present: [null] reads, [] fails.
Outcome psmodule(const json::Value& v, std::optional<manifest::Psmodule>& field) {
  static constexpr std::array<std::string_view, 1> kKeys = {"name"};
  std::vector<std::optional<std::string>> fields;
  if (!string_record(v, kKeys, "", fields))
    return Outcome::kFail;
  field = manifest::Psmodule{fields[0]};
  return Outcome::kOk;
}

// Takes an object with any content, or an empty array; [1] fails. The content is not examined,
// since the resulting record carries nothing from it.
Outcome suggest(const json::Value& v, std::optional<manifest::Suggest>& field) {
  const json::Array* array = as_array(v);
  if (as_object(v) == nullptr && (array == nullptr || !array->empty()))
    return Outcome::kFail;
  field = manifest::Suggest{};
  return Outcome::kOk;
}

// Each element must itself be a list of strings: [["a.exe", "A"]] reads, while ["a.exe"] fails. An
// empty outer array gives an engaged, empty field.
Outcome shortcuts(const json::Value& v, std::optional<std::vector<manifest::StringList>>& field) {
  const json::Array* array = as_array(v);
  if (array == nullptr)
    return Outcome::kFail;
  std::vector<manifest::StringList> lists;
  for (const json::Value& element : *array) {
    manifest::StringList list;
    if (!string_list(element, list))
      return Outcome::kFail;
    lists.push_back(std::move(list));
  }
  field = std::move(lists);
  return Outcome::kOk;
}

// One of the nested records whose rules are not repeated here: its field is
// taken from the record under test.
template <class Field>
Outcome nested(const Manifest& actual, Field Manifest::*member, Manifest& expected) {
  // Copying the actual field makes it equal in the final comparison, so only the other fields are
  // really tested. Null does not reach this point: predict handles it first, so a null nested
  // field is still predicted as empty.
  expected.*member = actual.*member;
  return Outcome::kUnknown;
}

// Ties a JSON key to the code that predicts its field. `read` is a plain function pointer, so an
// entry can hold only a lambda without captures.
struct Key {
  std::string_view name;
  // Predicts the field from a non-null value.
  Outcome (*read)(const json::Value&, const Manifest& actual, Manifest& expected);
};

// Wraps an expression in a captureless lambda with the signature of Key::read. The expression uses
// the parameter names v (value), a (actual) and e (expected); the void casts keep entries that
// leave some of them unused free of warnings.
#define PELK_FIELD(key, call)                                       \
  Key {                                                             \
    key, [](const json::Value& v, const Manifest& a, Manifest& e) { \
      (void)v, (void)a, (void)e;                                    \
      return call;                                                  \
    }                                                               \
  }

// The 32 keys in declaration order (the order of the array form).
const std::array<Key, 32> kKeys = {
    PELK_FIELD("##", string_or_list(v, e.comment_lines)),
    PELK_FIELD("$schema", string_field(v, e.schema)),
    PELK_FIELD("_comment", string_or_list(v, e.comment)),
    PELK_FIELD("architecture", nested(a, &Manifest::architecture, e)),
    PELK_FIELD("autoupdate", nested(a, &Manifest::autoupdate, e)),
    PELK_FIELD("bin", mixed_list(v, e.bin)),
    PELK_FIELD("checkver", nested(a, &Manifest::checkver, e)),
    PELK_FIELD("cookie", free_form(v, e.cookie)),
    PELK_FIELD("depends", string_or_list(v, e.depends)),
    PELK_FIELD("description", string_field(v, e.description)),
    PELK_FIELD("env_add_path", string_or_list(v, e.env_add_path)),
    PELK_FIELD("env_set", free_form(v, e.env_set)),
    PELK_FIELD("extract_dir", string_or_list(v, e.extract_dir)),
    PELK_FIELD("extract_to", string_or_list(v, e.extract_to)),
    PELK_FIELD("hash", string_or_list(v, e.hash)),
    PELK_FIELD("homepage", string_field(v, e.homepage)),
    PELK_FIELD("innosetup", std::holds_alternative<bool>(v.data)
                                ? (e.innosetup = std::get<bool>(v.data), Outcome::kOk)
                                : Outcome::kFail),
    PELK_FIELD("installer", nested(a, &Manifest::installer, e)),
    PELK_FIELD("license", license(v, e.license)),
    PELK_FIELD("msi", string_or_list(v, e.msi)),
    PELK_FIELD("notes", string_or_list(v, e.notes)),
    PELK_FIELD("persist", mixed_list(v, e.persist)),
    PELK_FIELD("post_install", string_or_list(v, e.post_install)),
    PELK_FIELD("post_uninstall", string_or_list(v, e.post_uninstall)),
    PELK_FIELD("pre_install", string_or_list(v, e.pre_install)),
    PELK_FIELD("pre_uninstall", string_or_list(v, e.pre_uninstall)),
    PELK_FIELD("psmodule", psmodule(v, e.psmodule)),
    PELK_FIELD("shortcuts", shortcuts(v, e.shortcuts)),
    PELK_FIELD("suggest", suggest(v, e.suggest)),
    PELK_FIELD("uninstaller", nested(a, &Manifest::uninstaller, e)),
    PELK_FIELD("url", string_or_list(v, e.url)),
    PELK_FIELD("version",
               as_string(v) ? (e.version = *as_string(v), Outcome::kOk) : Outcome::kFail),
};

#undef PELK_FIELD

// Zero-based place of "version", the last of the 32 entries. It has to follow any insertion or
// reordering in kKeys, because both the null rule and the presence check depend on it.
constexpr std::size_t kVersion = 31;

// What reading `value` as a manifest must give. `actual` is the record under
// test (or the default one), whose nested records stand in where they are
// not predicted.
Outcome predict(const json::Value& value, const Manifest& actual, Manifest& expected) {
  expected = Manifest{};
  // Null is settled here for every key, before its reader runs: the field keeps its default,
  // except that a null version fails.
  auto field = [&](std::size_t i, const json::Value& v) {
    if (is_null(v))
      return i == kVersion ? Outcome::kFail : Outcome::kOk;
    return kKeys[i].read(v, actual, expected);
  };
  Outcome outcome = Outcome::kOk;
  if (const json::Array* array = as_array(value)) {
    if (array->size() != kKeys.size())
      return Outcome::kFail;
    // Reading goes on after a failure, which changes nothing in the result because worst never
    // lets kFail go.
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      outcome = worst(outcome, field(i, (*array)[i]));
    return outcome;
  }
  const json::Object* object = as_object(value);
  if (object == nullptr)
    return Outcome::kFail;
  std::array<bool, kKeys.size()> seen{};
  for (const auto& [key, v] : *object) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key != kKeys[i].name)
        continue;
      // A repeated known key fails at once, even if its first value was null or its field is one
      // that is not predicted.
      if (seen[i])
        return Outcome::kFail;
      seen[i] = true;
      outcome = worst(outcome, field(i, v));
    }
  }
  // A missing version overrides an unknown outcome too: {"installer": {}} is a certain failure
  // although the installer itself is not predicted.
  if (!seen[kVersion])
    return Outcome::kFail;
  return outcome;
}

// What a load of the bytes gave: the error, or the version and the report.
template <class T>
std::string load(std::string_view bytes) {
  static std::string reported;
  reported.clear();
  auto read = packages::internal::record_of_text<T>(
      bytes, [] { return platform::Path::string_type("m.json"); },
      [](std::string_view report) { reported += report; });
  if (!read)
    return "error " + read.error().message;
  return "ok " + read->version + "\n" + reported;
}

}  // namespace
}  // namespace pelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelk;
  // Any bytes: the loader of the version alone, which indexes the text
  // before it checks UTF-8, comes to the same end as the whole manifest's.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (fuzz::load<manifest::ManifestVersion>(bytes) != fuzz::load<manifest::Manifest>(bytes))
    fuzz::violated("the version alone loads otherwise", bytes);

  const auto text = fuzz::loader_text(data, size);
  if (!text)
    return -1;

  json::Reader reader(*text);
  json::Expected<manifest::Manifest> record = manifest::Manifest::read_json(reader);
  if (record) {
    if (auto end = reader.finish(); !end)
      record = std::unexpected(end.error());
  }
  if (!record)
    fuzz::check_failure(record.error(), *text);

  // Read for its version alone, the manifest comes to the same end.
  json::Reader version_reader(*text);
  auto version = manifest::ManifestVersion::read_json(version_reader);
  if (version) {
    if (auto end = version_reader.finish(); !end)
      version = std::unexpected(end.error());
  }
  if (version.has_value() != record.has_value()) {
    fuzz::violated("the version alone reads otherwise", *text);
  } else if (record && version->version != record->version) {
    fuzz::violated("the version alone differs", *text);
  } else if (!record && !(version.error() == record.error())) {
    fuzz::violated("the version alone fails otherwise", version.error().message);
  }

  json::Reader generic(*text);
  auto value = generic.read_value();
  if (value && !generic.finish())
    value = std::unexpected(json::Failure{"trailing", 0});
  if (!value) {
    if (record)
      fuzz::violated("manifest read from text that is not JSON", *text);
    return 0;
  }
  manifest::Manifest expected;
  const manifest::Manifest none;
  const auto outcome = fuzz::predict(*value, record ? *record : none, expected);
  if (outcome == fuzz::Outcome::kFail && record) {
    fuzz::violated("manifest read where its rule fails", *text);
  }
  if (outcome == fuzz::Outcome::kOk && !record) {
    fuzz::violated("manifest failed where its rule reads", record.error().message);
  }
  if (record && !(*record == expected))
    fuzz::violated("manifest fields differ", *text);
  if (record && record->license)
    (void)manifest::to_text(*record->license);
  return 0;
}
