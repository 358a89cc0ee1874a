// Error: the one error value of the program.
//
// Every fallible operation returns Result<T>; the error travels up unchanged
// to the entry, which alone prints it (see main/report.h). An error has a
// message and an ordered chain of causes, outermost first; a cause message
// may span several lines. Plain value type, safe to move between threads.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace pelk {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> chain)
      : message(std::move(msg)), causes(std::move(chain)) {}

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace pelk
