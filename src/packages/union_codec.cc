/*
 * Builds the union codec's last failure, needed only after skip_value has found the value well
 * formed.
 */
#include "packages/union_codec.h"

namespace pelk::packages {
namespace detail {

std::string no_variant_message(std::string_view union_name) {
  std::string message = "data did not match any variant of untagged enum ";
  message.append(union_name);
  return message;
}

}  // namespace detail
}  // namespace pelk::packages
