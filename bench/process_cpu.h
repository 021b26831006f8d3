// What another process has cost the processor, for the benches that run the driver program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace penwise::bench {

// Processor time of every thread of `pid` so far, in nanoseconds (the scheduler's own count,
// finer than the tick-based figures of /proc/<pid>/stat).
inline double cpuNs(pid_t pid) {
  double total = 0;
  std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

}  // namespace penwise::bench
