// The control group whose pids limits bound the process, read from the text
// of /proc/self/cgroup; for thread_headroom in platform_posix.cc, which alone
// includes this header besides its test. Keeps no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::platform::detail {

struct PidsGroup {
  std::string dir;  // the group's directory
  std::size_t top;  // the length of the hierarchy's own directory, a prefix of `dir`
};

// The group of the pids controller in `cgroup` (the lines of
// /proc/self/cgroup): "<n>:pids:<path>" under v1 (/sys/fs/cgroup/pids<path>),
// else "0::<path>" under v2 (/sys/fs/cgroup<path>). A controller belongs to
// one hierarchy at a time: where v1 has it, v2 sets no pids limit, and its
// files need not be looked for. nullopt where neither line is there.
inline std::optional<PidsGroup> pids_group(std::string_view cgroup) {
  std::optional<std::string_view> v1;
  std::optional<std::string_view> v2;
  while (!cgroup.empty()) {
    const auto end = cgroup.find('\n');
    std::string_view line = cgroup.substr(0, end);
    cgroup.remove_prefix(end == std::string_view::npos ? cgroup.size() : end + 1);
    if (line.starts_with("0::"))
      v2 = line.substr(3);
    else if (const auto at = line.find(":pids:"); at != std::string_view::npos)
      v1 = line.substr(at + 6);
  }
  if (!v1 && !v2)
    return std::nullopt;
  PidsGroup group{v1 ? "/sys/fs/cgroup/pids" : "/sys/fs/cgroup", 0};
  group.top = group.dir.size();
  const std::string_view path = v1 ? *v1 : *v2;
  if (path != "/")
    group.dir += path;
  return group;
}

}  // namespace pelk::platform::detail
