// Temporary folders, environment overrides and file helpers for porter's suites.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace penwise::testing {

// A fresh folder under the test's scratch folder, removed with all it holds (links as links).
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = ::testing::TempDir() + "porter-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with none, unsets) an environment variable while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The inode of a file, so that a test can tell whether it was written again (every write
// replaces the file) without relying on its content or time stamps.
inline ino_t inodeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Collects what the process writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(::testing::TempDir() + "porter-stderr-XXXXXX") {
    int fd = ::mkstemp(path_.data());
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    restore();
    ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far; standard error is the process's own again from here on.
  std::string text() {
    restore();
    return readFile(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
};

// The log lines in `text` without the platform log's time and process prefix, one per line.
inline std::string withoutLogPrefixes(const std::string& text) {
  static const std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^ \[]+\[\d+\] )");
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    out += std::regex_replace(line, prefix, "", std::regex_constants::format_first_only) + "\n";
  return out;
}

// The stores porter works on, each in a folder of its own under one temporary folder: the
// preference root, the autostart folder and the option folder, set through the environment.
class PorterStores {
 public:
  PorterStores()
      : preferences_("PENWISE_PREFERENCES_ROOT", root_ / "preferences"),
        autostart_("PENWISE_AUTOSTART_DIR", root_ / "autostart"),
        options_("PENWISE_OPTION_DIR", root_ / "options") {
    std::filesystem::create_directories(root_ / "options");
  }

  std::string root() const { return root_.path(); }
  std::string loginWindowFile() const { return root_ / "preferences/any-user/loginwindow.json"; }
  std::string autostartFolder() const { return root_ / "autostart"; }
  std::string optionFolder() const { return root_ / "options"; }
  // A path below the temporary folder, for applications and other files.
  std::string operator/(const std::string& name) const { return root_ / name; }

 private:
  TempFolder root_;
  ScopedEnvironment preferences_, autostart_, options_;
};

}  // namespace penwise::testing
