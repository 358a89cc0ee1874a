/*
 * Renders an Error as text: the message, then its causes, each laid out by append_cause so that
 * further lines stand under the first.
 */
#include "main/report.h"

#include <string_view>

namespace pelk::main {
namespace {

// Appends `message` after `prefix`, its continuation lines after `indent`.
void append_cause(std::string& out, std::string_view prefix, std::string_view indent,
                  std::string_view message) {
  out += '\n';
  out += prefix;
  std::size_t start = 0;
  for (std::size_t end = message.find('\n'); end != std::string_view::npos;
       end = message.find('\n', start)) {
    out += message.substr(start, end + 1 - start);
    out += indent;
    start = end + 1;
  }
  out += message.substr(start);
}

}  // namespace

std::string format_report(const Error& error) {
  std::string out = "Error: " + error.message;
  if (!error.causes.empty()) {
    out += "\n\nCaused by:";
    if (error.causes.size() == 1) {
      append_cause(out, "    ", "    ", error.causes.front());
    } else {
      for (std::size_t i = 0; i < error.causes.size(); ++i) {
        std::string index = std::to_string(i);
        // Right-aligns the index in five columns: 0 gets four spaces, 10 gets three. With the
        // colon and space that makes seven columns, the width of the indent passed below. The size
        // test keeps the unsigned subtraction from wrapping.
        std::string prefix(index.size() < 5 ? 5 - index.size() : 0, ' ');
        prefix += index;
        prefix += ": ";
        append_cause(out, prefix, "       ", error.causes[i]);
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace pelk::main
