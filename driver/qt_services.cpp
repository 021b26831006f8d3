// The Qt main-thread dispatcher and the primary screen's cached geometry.
#include "driver/qt_services.h"

#include <QGuiApplication>
#include <QScreen>

namespace penwise {

QtMainThreadDispatcher::QtMainThreadDispatcher(QObject* parent) : QObject(parent) {}

void QtMainThreadDispatcher::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  // One event per item: a method performed on the main thread takes its turn among the other
  // events, as it would in any toolkit's run loop.
  QMetaObject::invokeMethod(this, "runOne", Qt::QueuedConnection);
}

size_t QtMainThreadDispatcher::pending() const {
  std::lock_guard guard(lock_);
  return queue_.size();
}

void QtMainThreadDispatcher::runOne() {
  std::function<void()> work;
  {
    std::lock_guard guard(lock_);
    if (queue_.empty()) return;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  work();
}

QtMainScreen::QtMainScreen(QObject* parent) : QObject(parent) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app) {
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
      follow(screen);
      refresh();
    });
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
      follow(screen);
      refresh();
    });
    // A removed screen is still listed while the signal is delivered: look again afterwards.
    connect(
        app, &QGuiApplication::screenRemoved, this, [this] { refresh(); }, Qt::QueuedConnection);
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
  }
  refresh();
}

void QtMainScreen::follow(QScreen* screen) {
  if (!screen) return;
  // Unique: a screen followed twice would report each change twice.
  connect(screen, &QScreen::geometryChanged, this, &QtMainScreen::refresh, Qt::UniqueConnection);
}

void QtMainScreen::describe(const QRect& primary, const QRect& desktop, platform::ScreenSize& size,
                            platform::DesktopLayout& layout) {
  size = {static_cast<double>(primary.width()), static_cast<double>(primary.height())};
  QRect box = desktop.united(primary);
  layout = {static_cast<double>(primary.x() - box.x()), static_cast<double>(primary.y() - box.y()),
            static_cast<double>(box.width()), static_cast<double>(box.height())};
}

void QtMainScreen::refresh() {
  QScreen* primary = QGuiApplication::primaryScreen();
  platform::ScreenSize size;
  platform::DesktopLayout layout;
  if (primary) describe(primary->geometry(), primary->virtualGeometry(), size, layout);
  {
    std::lock_guard guard(lock_);
    size_ = size;
    layout_ = layout;
  }
  emit screensChanged();
}

platform::ScreenSize QtMainScreen::size() const {
  std::lock_guard guard(lock_);
  return size_;
}

platform::DesktopLayout QtMainScreen::layout() const {
  std::lock_guard guard(lock_);
  return layout_;
}

}  // namespace penwise
