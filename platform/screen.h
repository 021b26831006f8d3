// The main screen's size and place on the desktop, as the window system reports them.
#pragma once

namespace penwise::platform {

struct ScreenSize {
  double width = 0;
  double height = 0;
};

// Where the main screen lies within the bounding box of every output (the desktop), in pixels;
// absolute pointer devices are spread over that box.
struct DesktopLayout {
  double mainX = 0;
  double mainY = 0;
  double desktopWidth = 0;
  double desktopHeight = 0;
};

class MainScreen {
 public:
  virtual ~MainScreen() = default;
  // May be asked from any thread.
  virtual ScreenSize size() const = 0;
  // A single screen unless the window system says otherwise.
  virtual DesktopLayout layout() const {
    ScreenSize s = size();
    return {0, 0, s.width, s.height};
  }
};

// A screen of a given size: tests, the demo and headless runs.
class FixedScreen final : public MainScreen {
 public:
  explicit FixedScreen(ScreenSize size) : size_(size) {}
  FixedScreen(ScreenSize size, DesktopLayout layout)
      : size_(size), layout_(layout), laidOut_(true) {}
  ScreenSize size() const override { return size_; }
  DesktopLayout layout() const override { return laidOut_ ? layout_ : MainScreen::layout(); }

 private:
  ScreenSize size_;
  DesktopLayout layout_;
  bool laidOut_ = false;
};

}  // namespace penwise::platform
