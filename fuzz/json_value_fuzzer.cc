// Fuzz target: the JSON reader on any text, read as one generic value.
//
// The quick validating pass (json/index.h) must take only texts the reader
// takes, and decide alike at every scan level.
//
// Besides the sanitizers, each input checks that a failure lies inside the
// text, and that an accepted value survives a round trip: written back as
// JSON and read again, it is the same value (same kinds, numbers, decoded
// strings, member order and repeats).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "json/index.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/fuzz_checks.h"

namespace pelk::fuzz {
namespace {

void write_value(std::string& out, const json::Value& value);

void write_number(std::string& out, auto number) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (ec != std::errc{})
    violated("number does not print");
  out.append(buffer, end);
}

void write_value(std::string& out, const json::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, json::Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          write_number(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          const std::size_t start = out.size();
          write_number(out, v);
          // Keep it a double when read back: "1" would become an integer.
          if (out.find_first_of(".e", start) == std::string::npos)
            out += ".0";
        } else if constexpr (std::is_same_v<T, std::string>) {
          json::append_string_literal(out, v);
        } else if constexpr (std::is_same_v<T, json::Array>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0)
              out += ',';
            write_value(out, v[i]);
          }
          out += ']';
        } else {
          out += '{';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0)
              out += ',';
            json::append_string_literal(out, v[i].first);
            out += ':';
            write_value(out, v[i].second);
          }
          out += '}';
        }
      },
      value.data);
}

}  // namespace
}  // namespace pelk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelk;
  const auto text = fuzz::loader_text(data, size);
  if (!text)
    return -1;  // the loader never parses such bytes; keep them out of the corpus

  // The quick pass takes only texts that the reader takes, at every level.
  bool quick = false;
  for (const json::scan::Level level : json::scan::available_levels()) {
    json::Index index;
    bool taken = false;
    if (index.build(level, *text)) {
      const json::Tokens tokens(index, *text);
      const json::Tokens::At end = tokens.skip_value(tokens.begin(), 0);
      taken = end != nullptr && tokens.done(end);
    }
    if (level == json::scan::Level::kBytes)
      quick = taken;
    else if (taken != quick)
      fuzz::violated("the quick pass differs between levels", *text);
  }

  json::Reader reader(*text);
  auto value = reader.read_value();
  if (!value) {
    if (quick)
      fuzz::violated("the quick pass takes what the reader refuses", *text);
    fuzz::check_failure(value.error(), *text);
    return 0;
  }
  if (auto end = reader.finish(); !end) {
    if (quick)
      fuzz::violated("the quick pass takes what the reader refuses", *text);
    fuzz::check_failure(end.error(), *text);
    return 0;
  }
  (void)json::found_text(*value);

  std::string written;
  fuzz::write_value(written, *value);
  json::Reader again(written);
  auto reread = again.read_value();
  if (!reread)
    fuzz::violated("written value does not read back", written);
  if (!again.finish())
    fuzz::violated("written value has trailing characters", written);
  if (!(*reread == *value))
    fuzz::violated("value changed in a round trip", written);
  return 0;
}
