// Fuzz target: an install record read from any text, as the file loader
// reads it (valid UTF-8, leading byte-order marks skipped, one value and
// nothing after it).
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "packages/install/install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelk;
  const auto text = fuzz::loader_text(data, size);
  if (!text) return -1;

  json::Reader reader(*text);
  auto record = install::Manifest::read_json(reader);
  if (!record) {
    fuzz::check_failure(record.error(), *text);
    return 0;
  }
  if (auto end = reader.finish(); !end) {
    fuzz::check_failure(end.error(), *text);
    return 0;
  }
  fuzz::check_well_formed(*text);
  return 0;
}
