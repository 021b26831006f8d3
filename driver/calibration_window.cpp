// Calibration window and view: Escape handling, target looks and the flash overlay.
#include "driver/calibration_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "engine/device/services.h"
#include "platform/log.h"

namespace penwise {

namespace {

// The number the cancel line has always carried for Escape, whatever the keyboard reports.
constexpr int kEscapeKeyCode = 53;

constexpr qreal kCentreSide = 6;
constexpr qreal kCentreInset = 5;

const QColor kWaiting = QColor::fromRgbF(0.1f, 0.8f, 0.1f, 1.0f);

void paintWhite(QWidget& widget) {
  QPalette colours = widget.palette();
  colours.setColor(QPalette::Window, Qt::white);
  widget.setPalette(colours);
  widget.setAutoFillBackground(true);
}

}  // namespace

MiniWindow::MiniWindow(const QRect& screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  paintWhite(*this);
  setGeometry(screen);
  setFocusPolicy(Qt::StrongFocus);
}

void MiniWindow::setContentView(QWidget* view) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view);
  setFocusProxy(view);
}

bool MiniWindow::event(QEvent* event) {
  // Accepting the override makes the key a plain key press here instead of a shortcut of some
  // other window of the driver.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void MiniWindow::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->key() != Qt::Key_Escape) return;
  platform::diag("key code = %x, post message CancelCalibrating.\n", kEscapeKeyCode);
  if (gServices.notifications) gServices.notifications->post("CancelCalibrating");
}

void MiniWindow::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
}

void MiniWindow::closeEvent(QCloseEvent* event) {
  // Closed by the window manager (Alt+F4, a close from a task bar): a calibration left running
  // unseen would take every touch as a target and keep the pen from pointing, so it is cancelled
  // as by Escape. The window goes, as asked: the session's end may be waiting for it.
  event->accept();
  platform::diag("window closed, post message CancelCalibrating.\n");
  if (gServices.notifications) gServices.notifications->post("CancelCalibrating");
}

PaintView::PaintView(QSize screenSize, qreal devicePixelRatio, QWidget* parent)
    : QWidget(parent), screenSize_(screenSize) {
  setFocusPolicy(Qt::StrongFocus);
  resize(screenSize);
  // Opaque, like the screens it is copied to, so that a repaint is a plain copy.
  image_ = QImage(screenSize * devicePixelRatio, QImage::Format_RGB32);
  image_.setDevicePixelRatio(devicePixelRatio);
  image_.fill(Qt::white);
}

QRectF PaintView::boxInPicture(QPointF corner, qreal side) const {
  // The one place where window coordinates (y upward) become picture coordinates (y downward):
  // the box's bottom edge lies at y = corner.y in the window.
  return {corner.x(), screenSize_.height() - corner.y() - side, side, side};
}

void PaintView::drawTarget(QPainter& painter, QPointF corner, const QColor& outer) const {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(outer);
  painter.drawEllipse(boxInPicture(corner, kTargetSide));
  painter.setBrush(Qt::white);
  painter.drawEllipse(boxInPicture(corner + QPointF(kCentreInset, kCentreInset), kCentreSide));
}

void PaintView::drawIntoPicture(QPointF corner, const QColor& outer) {
  QPainter painter(&image_);
  drawTarget(painter, corner, outer);
}

void PaintView::redrawTarget(QPointF corner) {
  // One pixel more on each side for the antialiased edge.
  update(boxInPicture(corner, kTargetSide).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void PaintView::drawBlueCalPoint(QPointF p) {
  flashPoint_ = p;
  drawIntoPicture(p, kWaiting);
  redrawTarget(p);
}

void PaintView::drawBlackCalPoint(QPointF p) {
  // The overlay belongs to the old flash point, which may lie elsewhere: repaint it away there.
  if (flashing_) redrawTarget(flashPoint_);
  flashing_ = false;
  drawIntoPicture(p, Qt::black);
  redrawTarget(p);
}

void PaintView::flashBluePoint() {
  flashing_ = !flashing_;
  redrawTarget(flashPoint_);
}

void PaintView::emptyContent() {
  flashing_ = false;
  QImage fresh(image_.size(), image_.format());
  fresh.setDevicePixelRatio(image_.devicePixelRatio());
  fresh.fill(Qt::white);
  image_ = std::move(fresh);
  update();
}

void PaintView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(QPointF(0, 0), image_);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (flashing_) drawTarget(painter, flashPoint_, Qt::black);
}

}  // namespace penwise
