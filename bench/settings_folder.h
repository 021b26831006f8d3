// The settings folder of a bench that runs the engine in-process: a scratch folder holding the
// application folder the engine is pointed at (PENWISE_BUNDLE_PATH) and, when asked, an "hw.txt";
// all of it gone when the bench is done with it, however it ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace penwise::bench {

// "hw.txt" with the single-pointer machine, which moves the pointer at every frame of a drawn
// stroke; with `holdForRightClick`, the hold-for-right-click machine in front of it.
inline std::string singlePointerSettings(bool holdForRightClick = false) {
  return std::string(
             "R 200 H 1239 M 22 T 88 b 0 w 0 W 16 P 0 O 0 S 0 A 0 dL 0 dR 0 dT 0 dB 0 m 0 Beep 1 "
             "Dot 0 sX 0 sY 0 mT 0 rS 0 VI 0 Bar 1 RSimu ") +
         (holdForRightClick ? "1" : "0") + " doubleK 0\n";
}

class SettingsFolder {
 public:
  // `tag` names the folder; without `hw` the engine's defaults apply.
  explicit SettingsFolder(const std::string& tag, const std::string& hw = "")
      : path_(std::filesystem::temp_directory_path() /
              ("penwise-bench-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_ / "driver");
    if (!hw.empty()) std::ofstream(path_ / "hw.txt") << hw;
    ::setenv("PENWISE_BUNDLE_PATH", (path_ / "driver").c_str(), 1);
  }
  ~SettingsFolder() {
    ::unsetenv("PENWISE_BUNDLE_PATH");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace penwise::bench
