// The driver program as the benches run it: started on Qt's offscreen platform at real time with
// its diagnostic lines in a file, watched, measured and asked to quit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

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

inline bool fileHas(const std::filesystem::path& file, const char* text) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

// Starts `program` with `args`, its application folder `bundle` and its standard output in
// `log` (standard error thrown away); the process id, or -1.
inline pid_t startDriver(const char* program, const std::vector<std::string>& args,
                         const std::filesystem::path& bundle, const std::filesystem::path& log) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("PENWISE_TIME_SCALE", "1", 1);
  setenv("PENWISE_BUNDLE_PATH", bundle.c_str(), 1);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program, &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  unsetenv("PENWISE_BUNDLE_PATH");
  return pid;
}

// SIGTERM, as the uninstaller ends the driver, and the wait for it.
inline void stopDriver(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace penwise::bench
