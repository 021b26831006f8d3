// Carries the engine's display calls over to the calibration window on the main thread.
#include "driver/qt_calibration_display.h"

#include "driver/qt_services.h"

#include <QGuiApplication>
#include <QScreen>

namespace penwise {

void MainThreadCalls::post(std::function<void()> work) {
  std::lock_guard guard(lock_);
  queue_.push_back(std::move(work));
  // Events posted to one receiver arrive in the order posted. Called by name, so that the event
  // is made inside Qt and the first thing this side touches afterwards is the lock.
  QMetaObject::invokeMethod(this, "runOne", Qt::QueuedConnection);
}

void MainThreadCalls::runOne() {
  std::function<void()> work;
  {
    std::lock_guard guard(lock_);
    if (queue_.empty()) return;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  work();
}

QtCalibrationDisplay::QtCalibrationDisplay() = default;

QtCalibrationDisplay::~QtCalibrationDisplay() = default;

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
  mainThread_.post([this] { makeWindow(); });
}

void QtCalibrationDisplay::show() {
  mainThread_.post([this] {
    if (!window_) return;
    window_->showFullScreen();
    window_->raise();
    window_->activateWindow();
    view_->setFocus(Qt::ActiveWindowFocusReason);
  });
}

void QtCalibrationDisplay::hide() {
  mainThread_.post([this] {
    if (window_) window_->hide();
  });
}

void QtCalibrationDisplay::drawBlueCalPoint(float x, float y) {
  mainThread_.post([this, x, y] {
    if (view_) view_->drawBlueCalPoint({x, y});
  });
}

void QtCalibrationDisplay::drawBlackCalPoint(float x, float y) {
  mainThread_.post([this, x, y] {
    if (view_) view_->drawBlackCalPoint({x, y});
  });
}

void QtCalibrationDisplay::flashBluePoint() {
  mainThread_.post([this] {
    if (view_) view_->flashBluePoint();
  });
}

void QtCalibrationDisplay::emptyContent() {
  mainThread_.post([this] {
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
