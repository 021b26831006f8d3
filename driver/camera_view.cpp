// The Camera View window: the tap's newest frame and grid, drawn at the window's size.
#include "driver/camera_view.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace penwise {

namespace {

// Draws the newest frame and grid copied from the global camera tap, scaled to the window, with
// lines of text below the field. Showing the window opens the tap and starts a timer. Each tick
// copies what is new into members, assesses the placement again when a new grid came, and asks for
// a repaint. Painting and text read only those members, so both describe the same data. Hiding
// stops the timer and closes the tap.
constexpr int kMargin = 12;
constexpr int kLineHeight = 18;
// The most that lines() returns: the coverage, both warnings and the spot line.
constexpr int kTextLines = 4;
const QColor kBackground(32, 32, 32);
const QColor kFieldEdge(150, 150, 150);
const QColor kInnerGrid(40, 120, 60);
const QColor kText(235, 235, 235);
const QColor kWarning(255, 196, 0);

QString percent(double value) {
  return QString::number(value, 'f', 1) + QStringLiteral(" %");
}

}  // namespace

const QColor CameraView::kFieldColour(0, 0, 0);
const QColor CameraView::kOutlineColour(60, 220, 90);
const QColor CameraView::kSpotColours[2] = {QColor(255, 40, 40), QColor(255, 60, 255)};

CameraView::CameraView(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(tr("Camera View"));
  resize(640, 512 + kTextLines * kLineHeight + kMargin);
  setMinimumSize(320, 320);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &CameraView::refresh);
}

// A window destroyed while still shown does not reach hideEvent() of this class, because QWidget's
// destructor runs after this part is gone; the tap must be closed here as well.
CameraView::~CameraView() {
  gCameraTap.close();
}

void CameraView::showEvent(QShowEvent* event) {
  // The tap still holds what it was handed while a view was last open (the tracking thread is
  // not writing it now, so these copies succeed): only what comes after counts.
  staleFrame_ = gCameraTap.latestFrame().number;
  staleGrid_ = gCameraTap.latestGrid().number;
  frame_ = {};
  lastFrameTick_ = 0;
  grid_ = {};
  placement_ = {};
  gCameraTap.open();
  // Counting from zero makes the refresh below ask for the grid at once, since 0 % 30 is 0, and
  // again every 30 ticks (30 x 33 ms, about a second).
  ticks_ = 0;
  refresh();
  timer_.start();
  QWidget::showEvent(event);
}

void CameraView::hideEvent(QHideEvent* event) {
  timer_.stop();
  gCameraTap.close();
  QWidget::hideEvent(event);
}

void CameraView::refresh() {
  if (ticks_++ % kGridEveryTicks == 0) gCameraTap.requestGrid();
  // A copy that overlapped the tracking thread's writes every time keeps what was drawn.
  if (TapFrame f = gCameraTap.latestFrame(); f.number > staleFrame_ && f.number != frame_.number) {
    frame_ = f;
    // ticks_ has already been advanced in this call, so a new frame has age 0 below; its spots are
    // dropped at age 31.
    lastFrameTick_ = ticks_;
  }
  // A unit gone, or its start-up under way, sends nothing: its last spot is no longer there.
  if (ticks_ - lastFrameTick_ > kGridEveryTicks) frame_.spots = 0;
  if (TapGrid g = gCameraTap.latestGrid(); g.number > staleGrid_ && g.number != grid_.number) {
    grid_ = g;
    // Reached only for a grid not yet held, so the placement is worked out once per grid and not
    // on each tick.
    placement_ = assessPlacement(g.nx, g.ny, g.u, g.v);
  }
  update();
}

QRectF CameraView::fieldRect() const {
  // The field keeps its proportions, as large as the window allows above the text.
  const double w = width() - 2 * kMargin;
  // Three margins: above the field, between field and text, and below the text. The initial 640 x
  // 596 window leaves 616 x 488 for the field.
  const double h = height() - 3 * kMargin - kTextLines * kLineHeight;
  // The smaller ratio makes both sides fit; the floor of 0 gives an empty field instead of a
  // mirrored one when no room is left.
  const double scale = std::max(0.0, std::min(w / kFieldU, h / kFieldV));
  const QSizeF size(kFieldU * scale, kFieldV * scale);
  return {QPointF(kMargin + (w - size.width()) / 2, kMargin), size};
}

QPointF CameraView::toWindow(double u, double v) const {
  const QRectF field = fieldRect();
  return {field.left() + u / kFieldU * field.width(), field.top() + v / kFieldV * field.height()};
}

QStringList CameraView::lines() const {
  QStringList out;
  if (grid_.number == 0) {
    out << tr("Waiting for the unit's calibration.");
  } else if (!placement_.calibrated) {
    out << tr("No calibration: calibrate to see the screen's outline.");
  } else {
    out << tr("The screen uses %1 of the camera's field.").arg(percent(placement_.coveragePercent));
    if (placement_.nearEdge)
      out << tr("Warning: the outline comes within %1 of the field's edge: the unit is too near "
                "or aimed off the screen's centre.")
                 .arg(percent(placement_.edgeMarginPercent));
    if (placement_.crowded)
      out << tr("Warning: targets only %1 readings apart: the unit is too far or askew.")
                 .arg(QString::number(placement_.smallestSpacing, 'f', 0));
    if (!placement_.nearEdge && !placement_.crowded)
      out << tr("Placed well: the outline is %1 from the field's edge, targets %2 readings apart.")
                 .arg(percent(placement_.edgeMarginPercent))
                 .arg(QString::number(placement_.smallestSpacing, 'f', 0));
  }
  // refresh() has set the spots of an old frame to 0, so the age is tested first; otherwise a
  // silent unit would read as "No spot."
  if (frame_.number == 0 || ticks_ - lastFrameTick_ > kGridEveryTicks)
    out << tr("No frames from the unit.");
  else if (frame_.spots == 0)
    out << tr("No spot.");
  else if (frame_.spots == 1)
    out << tr("Spot at %1, %2.").arg(frame_.spot[0].u, 0, 'f', 1).arg(frame_.spot[0].v, 0, 'f', 1);
  else
    out << tr("Spots at %1, %2 and %3, %4.")
               .arg(frame_.spot[0].u, 0, 'f', 1)
               .arg(frame_.spot[0].v, 0, 'f', 1)
               .arg(frame_.spot[1].u, 0, 'f', 1)
               .arg(frame_.spot[1].v, 0, 'f', 1);
  return out;
}

void CameraView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF field = fieldRect();
  p.setPen(QPen(kFieldEdge, 1));
  p.setBrush(kFieldColour);
  p.drawRect(field);

  if (placement_.calibrated) {
    const int nx = grid_.nx, ny = grid_.ny;
    // Grid points are stored row by row: with nx = 5, row 2 and column 3 is k = 13.
    auto at = [&](int k) { return toWindow(grid_.u[k], grid_.v[k]); };
    // The inner lines of the grid, then the ring over them: the screen's outline.
    p.setPen(QPen(kInnerGrid, 1));
    for (int r = 1; r + 1 < ny; ++r)
      for (int c = 0; c + 1 < nx; ++c) p.drawLine(at(r * nx + c), at(r * nx + c + 1));
    for (int c = 1; c + 1 < nx; ++c)
      for (int r = 0; r + 1 < ny; ++r) p.drawLine(at(r * nx + c), at((r + 1) * nx + c));
    // The ring round nx by ny points has 2 * (nx + ny) - 4 of them, which fits while neither side
    // exceeds kMaxGridSide.
    int ring[4 * kMaxGridSide];
    const int n = outlineRing(nx, ny, ring);
    QPolygonF outline;
    for (int i = 0; i < n; ++i) outline << at(ring[i]);
    p.setPen(QPen(kOutlineColour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(outline);
    p.setPen(Qt::NoPen);
    p.setBrush(kOutlineColour);
    for (int k = 0; k < nx * ny; ++k) p.drawEllipse(at(k), 2.5, 2.5);
  }

  p.setPen(Qt::NoPen);
  for (int i = 0; i < frame_.spots; ++i) {
    p.setBrush(kSpotColours[i]);
    p.drawEllipse(toWindow(frame_.spot[i].u, frame_.spot[i].v), 6, 6);
  }

  p.setRenderHint(QPainter::Antialiasing, false);
  int y = static_cast<int>(field.bottom()) + kMargin;
  for (const QString& line : lines()) {
    // The colour hangs on the translated text: a translation of a warning must begin with the
    // translation of "Warning".
    p.setPen(line.startsWith(tr("Warning")) ? kWarning : kText);
    p.drawText(QRect(kMargin, y, width() - 2 * kMargin, kLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter, line);
    y += kLineHeight;
  }
}

}  // namespace penwise
