// The calibration check on the board's monitor: one target at a time, then how far each press
// landed from its target and whether to calibrate again; and what starts it.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "driver/calibration_window.h"
#include "engine/calibration/calibration_check.h"
#include "platform/press_watch.h"

class QMessageBox;

namespace penwise {

class QtMainThreadDispatcher;

// What the check needs of the program. Set by main before the controller is made; main thread.
struct CalibrationCheckServices {
  // The watch in front of the pointer back end in use; none: no press reaches the check.
  platform::PressWatch* presses = nullptr;
  // Told the centre of each target (board pixels from the top left) once it is drawn: the
  // virtual pen touches it this way.
  std::function<void(double x, double y)> targetShown;
};

extern CalibrationCheckServices gCheckServices;

// The calibration view's picture of the targets (done ones in the done look, the waiting one in
// the waiting look), a line of help at the top, and on the result screen each target's landing,
// a line to it and its error, with the figures and the verdict.
class CheckView final : public PaintView {
  Q_OBJECT

 public:
  CheckView(QSize screenSize, qreal devicePixelRatio);

  // Draws the check as it stands: the targets touched so far and the waiting one, or the result.
  void showCheck(const CalibrationCheck& check);

  // What the result screen says, empty until then.
  QString verdict() const { return verdict_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointF cornerOf(CheckPoint centre) const;

  std::vector<CheckPoint> targets_;
  std::vector<CheckPoint> landings_;
  std::optional<CheckOutcome> outcome_;
  QString help_;
  QString verdict_;
};

// A frameless full-screen window above the others, as the calibration's; Escape leaves the
// check (it cancels no calibration).
class CalibrationCheckWindow final : public MiniWindow {
  Q_OBJECT

 public:
  explicit CalibrationCheckWindow(const QRect& screen) : MiniWindow(screen) {}

 signals:
  void escaped();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

// Runs one check at a time and offers it after a calibration. A child of the object it is
// found for (the controller), so that its window and question go with it. Main thread only.
class CalibrationCheckLauncher final : public QObject {
  Q_OBJECT

 public:
  // The launcher among `owner`'s children, made there the first time.
  static CalibrationCheckLauncher& of(QObject& owner);

  explicit CalibrationCheckLauncher(QObject* parent);
  ~CalibrationCheckLauncher() override;

  // A new check full screen on the board's monitor, or the one under way brought to the front.
  void start();
  // Asks whether to check the calibration now; its "Check Calibration…" button starts it.
  void offer();
  // Takes the check away, wherever it stands.
  void leave();

  // For tests; null while there is none.
  const CalibrationCheck* check() const { return check_.get(); }
  CalibrationCheckWindow* window() const { return window_.get(); }
  CheckView* view() const { return view_; }
  QMessageBox* offerBox() const { return offer_.get(); }

 private:
  void landed();
  void tellPen();

  std::unique_ptr<QtMainThreadDispatcher> ownDispatcher_;
  // Stands in for the program's watch when there is none: nothing is ever pressed through it.
  platform::PressWatch unwatched_{nullptr, nullptr};
  std::unique_ptr<CalibrationCheck> check_;
  std::unique_ptr<CalibrationCheckWindow> window_;
  CheckView* view_ = nullptr;  // owned by window_
  std::unique_ptr<QMessageBox> offer_;
};

}  // namespace penwise
