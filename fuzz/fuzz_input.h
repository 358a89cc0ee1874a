// Helpers shared by the fuzz targets: the text a loader would parse, and the
// checks every reading must pass whatever it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "util/utf8.h"

namespace pelk::fuzz {

// Stops the run with `what`; libFuzzer keeps the input as a crash.
[[noreturn]] inline void violated(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The text the file loader hands to a record: valid UTF-8 with its leading
// byte-order marks removed. nullopt for bytes the loader refuses to parse.
inline std::optional<std::string_view> loader_text(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// A failure must lie inside the text and describe itself with a position.
inline void check_failure(const json::Failure& failure, std::string_view text) {
  if (failure.message.empty()) violated("failure without a message");
  if (failure.offset > text.size()) violated("failure offset beyond the text", failure.message);
  const std::string described = json::describe(failure, text);
  if (!described.starts_with(failure.message + " at line ")) {
    violated("description without its position", described);
  }
}

}  // namespace pelk::fuzz
