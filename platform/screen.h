// The main screen's size, as the window system reports it.
#pragma once

namespace penwise::platform {

struct ScreenSize {
  double width = 0;
  double height = 0;
};

class MainScreen {
 public:
  virtual ~MainScreen() = default;
  // May be asked from any thread.
  virtual ScreenSize size() const = 0;
};

// A screen of a given size: tests, the demo and headless runs.
class FixedScreen final : public MainScreen {
 public:
  explicit FixedScreen(ScreenSize size) : size_(size) {}
  ScreenSize size() const override { return size_; }

 private:
  ScreenSize size_;
};

}  // namespace penwise::platform
