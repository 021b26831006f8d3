// The Qt main-thread dispatcher, the board's monitor and its cached geometry.
#include "driver/qt_services.h"

#include <QGuiApplication>
#include <QScreen>

namespace penwise {

QtMainThreadDispatcher::QtMainThreadDispatcher(QObject* parent) : QObject(parent) {}

void QtMainThreadDispatcher::post(std::function<void()> work) {
  std::lock_guard guard(lock_);
  queue_.push_back(std::move(work));
  // One event per item: a method performed on the main thread takes its turn among the other
  // events, as it would in any toolkit's run loop. Events posted to one receiver arrive in the
  // order posted; called by name, so that the event is made inside Qt and the first thing this
  // side touches afterwards is the lock.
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

namespace {

// The choice in force; only the main thread reads or writes it, as it does Qt's screens.
QString& boardScreenName() {
  static QString name;
  return name;
}

ScreenPlace placeOf(const QScreen& screen) {
  // The X server counts device pixels, and on X every ratio is Qt's own scaling, which keeps a
  // screen's corner where the server has it. Wayland compositors place outputs and spread
  // absolute devices in logical pixels, which are Qt's pixels there.
  double ratio =
      QGuiApplication::platformName() == QLatin1String("xcb") ? screen.devicePixelRatio() : 1.0;
  return {screen.geometry(), ratio};
}

QRectF deviceRect(const ScreenPlace& place) {
  const QRect& g = place.geometry;
  return {QPointF(g.topLeft()), QSizeF(g.width() * place.ratio, g.height() * place.ratio)};
}

}  // namespace

QScreen* screenNamed(const QString& chosen) {
  if (!chosen.isEmpty())
    for (QScreen* screen : QGuiApplication::screens())
      if (screen->name() == chosen) return screen;
  return QGuiApplication::primaryScreen();
}

QScreen* boardScreen() {
  return screenNamed(boardScreenName());
}

void setBoardScreenName(const QString& name) {
  boardScreenName() = name;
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
  // Unique: a screen followed twice would report each change twice. A new ratio (the user's
  // scale setting) changes the device pixels without changing the geometry.
  connect(screen, &QScreen::geometryChanged, this, &QtMainScreen::refresh, Qt::UniqueConnection);
  connect(screen, &QScreen::physicalDotsPerInchChanged, this, &QtMainScreen::refresh,
          Qt::UniqueConnection);
  connect(screen, &QScreen::logicalDotsPerInchChanged, this, &QtMainScreen::refresh,
          Qt::UniqueConnection);
}

void QtMainScreen::choose(const QString& name) {
  setBoardScreenName(name);
  refresh();
}

QString QtMainScreen::chosen() const {
  return boardScreenName();
}

void QtMainScreen::describe(const ScreenPlace& main, const QList<ScreenPlace>& all,
                            platform::ScreenSize& size, platform::DesktopLayout& layout) {
  size = {};
  layout = {};
  if (main.geometry.isEmpty() || !(main.ratio > 0)) return;
  size = {static_cast<double>(main.geometry.width()), static_cast<double>(main.geometry.height())};
  QRectF mainDevice = deviceRect(main);
  QRectF box = mainDevice;
  for (const ScreenPlace& place : all)
    if (!place.geometry.isEmpty() && place.ratio > 0) box = box.united(deviceRect(place));
  layout = {mainDevice.x() - box.x(), mainDevice.y() - box.y(), box.width(), box.height(),
            main.ratio};
}

void QtMainScreen::refresh() {
  platform::ScreenSize size;
  platform::DesktopLayout layout;
  if (QScreen* main = boardScreen()) {
    QList<ScreenPlace> all;
    for (QScreen* screen : QGuiApplication::screens()) all.append(placeOf(*screen));
    describe(placeOf(*main), all, size, layout);
  }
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
