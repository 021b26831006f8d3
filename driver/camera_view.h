// The Camera View window: what the unit's camera sees (its field, the screen's outline by the
// stored calibration, the live spots) and whether the unit is placed well, for aiming it.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "engine/position/camera_field.h"
#include "engine/position/camera_tap.h"

namespace penwise {

// A top-level window drawn from the camera tap: the tap is open exactly while the window is
// shown, so the tracking thread pays for it only then. Refreshed from the main thread.
class CameraView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 33;
  // The grid is asked for again this often, so a new calibration shows within about a second.
  static constexpr int kGridEveryTicks = 30;
  static const QColor kFieldColour;
  static const QColor kOutlineColour;
  static const QColor kSpotColours[2];

  explicit CameraView(QWidget* parent = nullptr);
  ~CameraView() override;

  // What is drawn now: the newest frame and grid taken from the tap, the grid's placement, the
  // text lines under the picture, and where a reading lands in the window.
  const TapFrame& frame() const { return frame_; }
  const TapGrid& grid() const { return grid_; }
  const FieldPlacement& placement() const { return placement_; }
  QStringList lines() const;
  QRectF fieldRect() const;
  QPointF toWindow(double u, double v) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  QTimer timer_;
  int ticks_ = 0;
  int lastFrameTick_ = 0;
  uint32_t staleFrame_ = 0, staleGrid_ = 0;
  TapFrame frame_;
  TapGrid grid_;
  FieldPlacement placement_;
};

}  // namespace penwise
