// A folder of the fuzz process's own, for the readers that look for their files in a folder:
// made at the first input and taken away with all it holds when the process ends. It lies in
// memory where the system offers a place there: a file written and read back on every input
// would otherwise cost more than the reading that is fuzzed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class TempFolder {
 public:
  explicit TempFolder(std::string_view tag) {
    std::error_code missing;
    std::string base = std::filesystem::is_directory("/dev/shm", missing) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/penwise-fuzz-" + std::string(tag) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

  // Puts `size` bytes into the file at `name` inside the folder (its folders are made as
  // needed), replacing what it held.
  void write(std::string_view name, const uint8_t* data, size_t size) const {
    std::filesystem::path file = std::filesystem::path(path_) / name;
    std::error_code failed;
    std::filesystem::create_directories(file.parent_path(), failed);
    if (failed) std::abort();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
      ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

 private:
  std::string path_;
};
