// Must not compile: RecordReader::field_index() is given a key that is not a field
// of the record. The build must fail with a diagnostic that names the mistake
// (tests/CMakeLists.txt looks for it in the compiler's output).
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "packages/codecs.h"
#include "packages/record.h"

namespace pelk::packages {

struct Sample {
  std::string version;
};

template <>
struct Schema<Sample> {
  static constexpr std::string_view kName = "Sample";
  static constexpr auto kFields = std::tuple{field("version", &Sample::version)};
};

constexpr std::size_t kVersion = RecordReader<Sample>::field_index("verison");

}  // namespace pelk::packages
