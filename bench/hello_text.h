// What the two hellos write: the PowerShell hook line, with one write.
#pragma once

#include <unistd.h>

#include <string_view>

namespace pelk::bench {

inline int write_hook_text() {
  constexpr std::string_view kText =
      "function scoop { switch ($args[0]) { 'search' { return pelk.exe $args } "
      "'list' { return pelk.exe $args } 'hook' { return pelk.exe $args } "
      "'unused-buckets' { return pelk.exe $args } 'describe' { return pelk.exe $args } "
      "default { scoop.ps1 @args } } }";
  return ::write(STDOUT_FILENO, kText.data(), kText.size()) == static_cast<ssize_t>(kText.size())
             ? 0
             : 1;
}

}  // namespace pelk::bench
