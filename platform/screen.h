// The main screen's size and place on the desktop, as the window system reports them.
#pragma once

#include <cmath>

namespace penwise::platform {

struct ScreenSize {
  double width = 0;
  double height = 0;
};

// Where the main screen lies within the bounding box of every output (the desktop), in the
// window system's device pixels; absolute pointer devices are spread over that box. The engine
// and the windows measure the main screen in the toolkit's pixels, which on a high-DPI screen
// are `scale` device pixels each.
struct DesktopLayout {
  double mainX = 0;
  double mainY = 0;
  double desktopWidth = 0;
  double desktopHeight = 0;
  double scale = 1;
};

// The device pixel, counted from the desktop's top-left corner, that holds main-screen point
// (x, y); the part of a device pixel is dropped toward zero, as the window system drops it.
struct DesktopPixel {
  double x = 0;
  double y = 0;
};
inline DesktopPixel desktopPixel(const DesktopLayout& layout, double x, double y) {
  return {layout.mainX + std::trunc(x * layout.scale), layout.mainY + std::trunc(y * layout.scale)};
}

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
