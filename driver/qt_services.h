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
// queued event per item, in the order posted. The work passes through a queue of our own, under a
// lock held while Qt's event is made and posted and taken first when the event arrives: Qt's own
// locks are invisible to ThreadSanitizer, and this one orders everything that passes between the
// threads, Qt's event included, where the tool can see it. The queued call names its slot, so
// that the event that carries it is made and freed by Qt alone.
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

// One of Qt's screens as the window system has it: its geometry in Qt's pixels, whose top-left
// corner is where the window system has it, and how many of the window system's pixels one of
// Qt's pixels is.
struct ScreenPlace {
  QRect geometry;
  double ratio = 1;
};

// The board's monitor: the screen named `chosen`, or the primary screen when no screen has that
// name (an empty name, a monitor unplugged since); null without screens.
QScreen* screenNamed(const QString& chosen);
// The board's monitor by the choice in force; the primary screen until a choice is made. Main
// thread only.
QScreen* boardScreen();
// Puts the choice in force for boardScreen(); a QtMainScreen learns of it through choose().
void setBoardScreenName(const QString& name);

// The board's monitor's size and its place on the desktop. The values are taken on the main
// thread whenever a screen is added, removed, moved or resized, or another one is chosen, and
// read from any thread.
class QtMainScreen final : public QObject, public platform::MainScreen {
  Q_OBJECT

 public:
  // Needs the application object; call on the main thread.
  explicit QtMainScreen(QObject* parent = nullptr);

  platform::ScreenSize size() const override;
  platform::DesktopLayout layout() const override;

  // Makes the screen named `name` the board's monitor from now on, for every window of the
  // driver as well (boardScreen()); the primary screen while there is none of that name. Main
  // thread only.
  void choose(const QString& name);
  // The name last chosen; empty for the primary screen.
  QString chosen() const;

  // The size in Qt's pixels (the engine's and the windows' measure) and the place in device
  // pixels (the pointer devices' measure) of `main` among `all`: device rectangles keep Qt's
  // top-left corner and scale the size by the ratio, and the desktop is their bounding box. A
  // screen of no size when `main` has none.
  static void describe(const ScreenPlace& main, const QList<ScreenPlace>& all,
                       platform::ScreenSize& size, platform::DesktopLayout& layout);

 signals:
  // Some screen changed or another was chosen (the cached values are already new); the size may
  // be the same.
  void screensChanged();

 private:
  void follow(QScreen* screen);
  void refresh();

  mutable std::mutex lock_;
  platform::ScreenSize size_;
  platform::DesktopLayout layout_;
};

}  // namespace penwise
