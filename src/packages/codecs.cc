/*
 * Decodes enum values and free-form objects from JSON along two routes. The functions on
 * json::Reader consume input step by step and return an error with a message. The accept functions
 * on json::Tokens only move a position: they return the place after the value, or null without a
 * reason. Null does not prove the input wrong, since an escaped enum spelling gets it too and is
 * left to the reader.
 */
#include "packages/codecs.h"

namespace pelk::packages {
namespace detail {

namespace {

// Lists the values for an error message: three give "`a`, `b` or `c`", two give "`a` or `b`", one
// gives just "`a`". For three values, i = 1 adds a comma and i = 2, where i + 1 equals the size,
// adds " or ".
std::string expected_values(std::span<const std::string_view> values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0)
      text += i + 1 == values.size() ? " or " : ", ";
    text += '`';
    text.append(values[i]);
    text += '`';
  }
  return text;
}

// Returns the position of the exact, case-sensitive match, so the order of `values` is part of the
// contract with whoever turns the index into an enum value.
json::Expected<std::size_t> match_value(const json::Reader& reader,
                                        std::span<const std::string_view> values,
                                        std::string_view spelled) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == spelled)
      return i;
  }
  return std::unexpected(reader.failure_here("unknown variant `" + std::string(spelled) +
                                             "`, expected one of " + expected_values(values)));
}

}  // namespace

// Accepts a value in two forms, as a string or as an object whose single key is the name and whose
// value is null. With the values a and b, both "b" and {"b": null} give 1, while {}, {"b": 1} and
// {"b": null, "a": null} are errors.
json::Expected<std::size_t> read_enum(json::Reader& reader,
                                      std::span<const std::string_view> values,
                                      std::string_view name) {
  auto kind = reader.peek();
  if (!kind)
    return std::unexpected(std::move(kind.error()));
  if (*kind == json::Kind::kString) {
    std::string spelled;
    if (auto read = reader.read_string(spelled); !read)
      return std::unexpected(read.error());
    return match_value(reader, values, spelled);
  }
  const std::string expected = "enum " + std::string(name);
  if (*kind != json::Kind::kObject)
    return std::unexpected(reader.invalid_type(expected));
  if (auto begun = reader.begin_object(expected); !begun)
    return std::unexpected(begun.error());
  std::string_view key;
  auto more = reader.next_key(key);
  if (!more)
    return std::unexpected(std::move(more.error()));
  // An empty object names no value, so there is nothing to match.
  if (!*more)
    return std::unexpected(reader.failure_here("expected a value of " + expected));
  // The key has to be matched before the next call on the reader, which ends the life of the view.
  // From here on only the index is needed.
  auto index = match_value(reader, values, key);
  if (!index)
    return index;
  if (auto colon = reader.colon(); !colon)
    return std::unexpected(colon.error());
  auto null = reader.null_if_present();
  if (!null)
    return std::unexpected(std::move(null.error()));
  if (!*null)
    return std::unexpected(reader.invalid_type("unit variant"));
  // Asks for a second member only to refuse it; this also overwrites `key`, which is no longer
  // used.
  more = reader.next_key(key);
  if (!more)
    return std::unexpected(std::move(more.error()));
  if (*more)
    return std::unexpected(reader.failure_here("expected one member for " + expected));
  if (auto ended = reader.end_object(); !ended)
    return std::unexpected(ended.error());
  return index;
}

// Takes the same two forms as read_enum but does not say which value matched.
json::Tokens::At accept_enum(const json::Tokens& in, json::Tokens::At at, int depth,
                             std::span<const std::string_view> values) {
  const auto named = [&](std::string_view raw) {
    // Values have no escapes: an escaped spelling is left to the reader.
    for (const std::string_view value : values) {
      if (value == raw)
        return true;
    }
    return false;
  };
  std::string_view raw;
  // The && binds tighter than the ?:, so the position is returned only if the string was read and
  // its raw text is one of the values.
  if (in.peek(at) == '"')
    return (at = in.raw_string(at, raw)) && named(raw) ? at : nullptr;
  // The order matters: key() fills `raw` before named() looks at it, and each step starts from the
  // position the last one left.
  if (!(at = in.enter(at, '{', depth)) || !(at = in.key(at, raw)) || !named(raw) ||
      !(at = in.null(at)))
    return nullptr;
  // Anything but the closing brace, such as a comma before a second member, gives null.
  return in.take(at, '}');
}

}  // namespace detail

json::Expected<void> Codec<FreeFormObject>::read(json::Reader& reader, FreeFormObject& out,
                                                 Container) {
  if (auto begun = reader.begin_object("a map"); !begun)
    return begun;
  // Old content goes before the first member is read, so a failure midway leaves `out` with only
  // the members reached so far.
  out.clear();
  std::string_view key;
  for (;;) {
    auto more = reader.next_key(key);
    if (!more)
      return std::unexpected(std::move(more.error()));
    if (!*more)
      break;
    // The key view lasts only until the next call on the reader.
    std::optional<json::Value>& slot = out[std::string(key)];
    // `slot` stays usable across these reader calls because nothing is added to `out` until the
    // next key.
    if (auto colon = reader.colon(); !colon)
      return colon;
    auto null = reader.null_if_present();
    if (!null)
      return std::unexpected(std::move(null.error()));
    if (*null) {
      // A null member keeps its key with an empty slot, which tells it apart from a member that is
      // absent. The reset also drops whatever the slot held before.
      slot.reset();
      continue;
    }
    auto value = reader.read_value();
    if (!value)
      return std::unexpected(std::move(value.error()));
    slot = std::move(*value);
  }
  return reader.end_object();
}

// Makes the same walk as read() but stores nothing, so a change to the steps of one needs the
// matching change in the other.
json::Expected<void> Codec<FreeFormObject>::check(json::Reader& reader, Container) {
  if (auto begun = reader.begin_object("a map"); !begun)
    return begun;
  std::string_view key;
  for (;;) {
    auto more = reader.next_key(key);
    if (!more)
      return std::unexpected(std::move(more.error()));
    if (!*more)
      break;
    if (auto colon = reader.colon(); !colon)
      return colon;
    auto null = reader.null_if_present();
    if (!null)
      return std::unexpected(std::move(null.error()));
    if (*null)
      continue;
    if (auto skipped = reader.skip_value(); !skipped)
      return skipped;
  }
  return reader.end_object();
}

}  // namespace pelk::packages

namespace pelk::packages {

json::Tokens::At Codec<FreeFormObject>::accept(const json::Tokens& in, json::Tokens::At at,
                                               int depth) {
  if (!(at = in.enter(at, '{', depth)))
    return nullptr;
  // The empty object is handled before the loop, which demands a key on each round. The result has
  // its own name because a miss is null and would wipe out the position in `at`.
  if (const json::Tokens::At closed = in.take(at, '}'))
    return closed;
  for (;;) {
    // A member's value lies one level deeper than the object, hence depth + 1.
    if (!(at = in.skip_string(at)) || !(at = in.take(at, ':')) ||
        !(at = in.skip_value(at, depth + 1)))
      return nullptr;
    // After a comma the loop requires another key, so {"a": 1,} is not accepted.
    if (const json::Tokens::At next = in.take(at, ',')) {
      at = next;
      continue;
    }
    // With no comma the object must close here; otherwise take() gives null, which is passed on as
    // the refusal.
    return in.take(at, '}');
  }
}

}  // namespace pelk::packages
