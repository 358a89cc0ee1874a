/*
 * Builds the failure text for a record given as an array that ends too early.
 */
#include "packages/record.h"

namespace pelk::packages {
namespace detail {

std::string invalid_length_message(std::size_t given, std::string_view name, std::size_t fields) {
  // `given` is the index of the first absent element.
  std::string message = "invalid length " + std::to_string(given) + ", expected struct ";
  message.append(name);
  message += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return message;
}

}  // namespace detail
}  // namespace pelk::packages
