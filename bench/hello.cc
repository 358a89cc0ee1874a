// hello: the reference for `pelk hook`, a statically linked process that
// writes the same PowerShell line with one write and does nothing else (no
// shared libraries, no work pool, no root lookup, no argument parsing).
#include <unistd.h>

#include <string_view>

int main() {
  constexpr std::string_view kText =
      "function scoop { switch ($args[0]) { 'search' { return pelk.exe $args } "
      "'list' { return pelk.exe $args } 'hook' { return pelk.exe $args } "
      "'unused-buckets' { return pelk.exe $args } 'describe' { return pelk.exe $args } "
      "default { scoop.ps1 @args } } }";
  return ::write(STDOUT_FILENO, kText.data(), kText.size()) == static_cast<ssize_t>(kText.size())
             ? 0
             : 1;
}
