// The full-screen calibration window and the view that draws its targets.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QWidget>

class QPainter;

namespace penwise {

// A frameless white window above all others that covers the main screen. It passes exactly one
// key on: Escape, which cancels the calibration; every other key, and every shortcut that key
// would trigger elsewhere in the driver, is swallowed.
class MiniWindow : public QWidget {
  Q_OBJECT

 public:
  // `screen`: the main screen's geometry on the desktop.
  explicit MiniWindow(const QRect& screen);

  // Makes `view` (which becomes a child of this window) fill the window; called once.
  void setContentView(QWidget* view);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

// Keeps an off-screen picture of the whole screen into which the targets are drawn, and can
// overlay the current waiting target with the done look to make it flash. Target corners are
// given in window coordinates: origin at the bottom-left, y upward.
class PaintView : public QWidget {
  Q_OBJECT

 public:
  // A target's box: its corner lies half of this below and left of the centre the pen touches.
  static constexpr qreal kTargetSide = 16;

  // `screenSize` in logical pixels; the picture has `devicePixelRatio` device pixels for each.
  explicit PaintView(QSize screenSize, qreal devicePixelRatio = 1.0, QWidget* parent = nullptr);

  // The waiting look into the picture at box corner p; p becomes the target that flashes.
  void drawBlueCalPoint(QPointF p);
  // The done look into the picture at p; the overlay goes off.
  void drawBlackCalPoint(QPointF p);
  // Shows or takes away the overlay at the current waiting target.
  void flashBluePoint();
  // A new, all-white picture; the overlay goes off.
  void emptyContent();

  const QImage& picture() const { return image_; }
  bool isFlashing() const { return flashing_; }
  QPointF flashPoint() const { return flashPoint_; }

  // The box of a target (or of its inner disc) with the given corner and side, in the picture's
  // and the view's logical coordinates (origin at the top-left, y downward).
  QRectF boxInPicture(QPointF corner, qreal side) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawTarget(QPainter& painter, QPointF corner, const QColor& outer) const;
  void drawIntoPicture(QPointF corner, const QColor& outer);
  void redrawTarget(QPointF corner);

  QSize screenSize_;
  QImage image_;
  QPointF flashPoint_;
  bool flashing_ = false;
};

}  // namespace penwise
