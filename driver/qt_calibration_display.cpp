// Carries the engine's display calls over to the calibration window on the main thread.
#include "driver/qt_calibration_display.h"

#include "driver/qt_services.h"

#include <QGuiApplication>
#include <QScreen>

namespace penwise {

QtCalibrationDisplay::QtCalibrationDisplay(platform::MainThreadDispatcher& mainThread)
    : mainThread_(&mainThread) {}

QtCalibrationDisplay::QtCalibrationDisplay()
    : ownDispatcher_(std::make_unique<QtMainThreadDispatcher>()),
      mainThread_(ownDispatcher_.get()) {}

QtCalibrationDisplay::~QtCalibrationDisplay() = default;

void QtCalibrationDisplay::post(std::function<void()> work) {
  // The display is destroyed on the main thread, where the work runs: it cannot go while the
  // work runs, only before.
  mainThread_->post([alive = std::weak_ptr<const bool>(alive_), work = std::move(work)] {
    if (!alive.expired()) work();
  });
}

void QtCalibrationDisplay::makeWindow() {
  view_ = nullptr;
  window_.reset();
  QScreen* screen = boardScreen();
  if (!screen) return;  // nothing to cover; the calls that follow change nothing
  QRect geometry = screen->geometry();
  window_ = std::make_unique<MiniWindow>(geometry);
  // Full screen on the board's monitor, wherever the window system would put a new window.
  window_->setScreen(screen);
  view_ = new PaintView(geometry.size(), screen->devicePixelRatio());
  window_->setContentView(view_);
}

void QtCalibrationDisplay::prepare() {
  post([this] { makeWindow(); });
}

void QtCalibrationDisplay::show() {
  post([this] {
    if (!window_) return;
    window_->showFullScreen();
    window_->raise();
    window_->activateWindow();
    view_->setFocus(Qt::ActiveWindowFocusReason);
  });
}

void QtCalibrationDisplay::hide() {
  post([this] {
    if (window_) window_->hide();
  });
}

void QtCalibrationDisplay::drawBlueCalPoint(float x, float y) {
  post([this, x, y] {
    if (view_) view_->drawBlueCalPoint({x, y});
  });
}

void QtCalibrationDisplay::drawBlackCalPoint(float x, float y) {
  post([this, x, y] {
    if (view_) view_->drawBlackCalPoint({x, y});
  });
}

void QtCalibrationDisplay::flashBluePoint() {
  post([this] {
    if (view_) view_->flashBluePoint();
  });
}

void QtCalibrationDisplay::emptyContent() {
  post([this] {
    if (view_) view_->emptyContent();
  });
}

bool QtCalibrationDisplay::isWindowVisible() const {
  return window_ && window_->isVisible();
}

bool QtCalibrationDisplay::isFlashing() const {
  return view_ && view_->isFlashing();
}

QImage QtCalibrationDisplay::picture() const {
  return view_ ? view_->picture() : QImage();
}

QImage QtCalibrationDisplay::screenShot(const QRect& area) const {
  if (!view_) return {};
  return view_->grab(area.isNull() ? view_->rect() : area).toImage();
}

}  // namespace penwise
