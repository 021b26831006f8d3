// The driver's platform services on Qt: main-thread work through the event loop, the main screen.
#pragma once

#include <QObject>
#include <QRect>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/dispatcher.h"
#include "platform/screen.h"

class QScreen;

namespace penwise {

// Work posted from any thread runs on the thread that made the object (the main thread), one
// queued event per item, in the order posted. The work itself is handed over through a queue of
// our own, so that what passes between the threads is guarded by a lock every tool can see; the
// queued call names its slot, so that the event that carries it is made and freed by Qt alone.
class QtMainThreadDispatcher final : public QObject, public platform::MainThreadDispatcher {
  Q_OBJECT

 public:
  explicit QtMainThreadDispatcher(QObject* parent = nullptr);

  void post(std::function<void()> work) override;
  // Work queued and not yet run.
  size_t pending() const;

 private slots:
  void runOne();

 private:
  mutable std::mutex lock_;
  std::deque<std::function<void()>> queue_;
};

// The primary screen's size and its place on the desktop. The values are taken on the main
// thread whenever a screen is added, removed, moved or resized, and read from any thread.
class QtMainScreen final : public QObject, public platform::MainScreen {
  Q_OBJECT

 public:
  // Needs the application object; call on the main thread.
  explicit QtMainScreen(QObject* parent = nullptr);

  platform::ScreenSize size() const override;
  platform::DesktopLayout layout() const override;

  // The screen's place and size from the primary screen's geometry and the desktop's bounding
  // box; a screen of no size when there is none.
  static void describe(const QRect& primary, const QRect& desktop, platform::ScreenSize& size,
                       platform::DesktopLayout& layout);

 signals:
  // Some screen changed (the cached values are already new); the size may be the same.
  void screensChanged();

 private:
  void follow(QScreen* screen);
  void refresh();

  mutable std::mutex lock_;
  platform::ScreenSize size_;
  platform::DesktopLayout layout_;
};

}  // namespace penwise
