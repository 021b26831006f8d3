// The calibration check's window, its picture, and the launcher that runs and offers it.
#include "driver/calibration_check_window.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "driver/qt_services.h"
#include "engine/device/services.h"
#include "platform/log.h"

namespace penwise {

CalibrationCheckServices gCheckServices;

namespace {

const QColor kLanding = QColor::fromRgbF(0.85f, 0.1f, 0.1f, 1.0f);
const QColor kGood = QColor::fromRgbF(0.05f, 0.5f, 0.05f, 1.0f);
constexpr int kTextPixels = 20;
// The landing's cross reaches this far each way, past the target's rim when it lies on it.
constexpr qreal kCrossArm = 6;

QPointF toView(CheckPoint p) {
  return {p.x, p.y};
}

QString pixels(double v) {
  return QObject::tr("%1 px").arg(v, 0, 'f', 1);
}

}  // namespace

CheckView::CheckView(QSize screenSize, qreal devicePixelRatio)
    : PaintView(screenSize, devicePixelRatio) {}

QPointF CheckView::cornerOf(CheckPoint centre) const {
  // The calibration view takes box corners with y upward; the check's points have y downward.
  const qreal half = kTargetSide / 2;
  return {centre.x - half, height() - centre.y - half};
}

void CheckView::showCheck(const CalibrationCheck& check) {
  targets_ = check.targets();
  landings_ = check.landings();
  emptyContent();
  const size_t waiting = check.waiting();
  for (size_t i = 0; i < waiting && i < targets_.size(); ++i)
    drawBlackCalPoint(cornerOf(targets_[i]));
  if (!check.done()) {
    outcome_.reset();
    verdict_.clear();
    drawBlueCalPoint(cornerOf(targets_[waiting]));
    help_ = tr("Check Calibration: touch the centre of the green target with the pen (%1 of %2). "
               "Escape leaves.")
                .arg(waiting + 1)
                .arg(targets_.size());
  } else {
    outcome_ = check.outcome();
    verdict_ = outcome_->recalibrate
                   ? tr("The pointer is off: please calibrate again (Calibrate(Normal) in the "
                        "tray menu).")
                   : tr("Calibration is good.");
    help_ = tr("Mean error %1, worst %2, over %3 targets.")
                .arg(pixels(outcome_->mean), pixels(outcome_->worst))
                .arg(outcome_->errors.size());
  }
  update();
}

void CheckView::paintEvent(QPaintEvent* event) {
  PaintView::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = painter.font();
  font.setPixelSize(kTextPixels);
  painter.setFont(font);

  // Above the upper targets, which lie a quarter of the height down.
  QRectF lines(0, kTextPixels, width(), height() / 4.0 - 2 * kTextPixels);
  painter.setPen(Qt::black);
  if (!outcome_) {
    painter.drawText(lines, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, help_);
    return;
  }
  const QRectF figures = painter.boundingRect(lines, Qt::AlignHCenter | Qt::AlignTop, help_);
  painter.drawText(lines, Qt::AlignHCenter | Qt::AlignTop, help_);
  QRectF below = lines.adjusted(0, figures.height() + kTextPixels / 2, 0, 0);
  painter.setPen(outcome_->recalibrate ? kLanding : kGood);
  QFont bold = font;
  bold.setBold(true);
  painter.setFont(bold);
  const QRectF said = painter.boundingRect(below, Qt::AlignHCenter | Qt::AlignTop, verdict_);
  painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, verdict_);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(below.adjusted(0, said.height() + kTextPixels / 2, 0, 0),
                   Qt::AlignHCenter | Qt::AlignTop, tr("Escape closes this screen."));

  for (size_t i = 0; i < outcome_->errors.size(); ++i) {
    const QPointF target = toView(targets_[i]), landing = toView(landings_[i]);
    painter.setPen(QPen(kLanding, 2));
    painter.drawLine(target, landing);
    painter.drawLine(landing - QPointF(kCrossArm, kCrossArm),
                     landing + QPointF(kCrossArm, kCrossArm));
    painter.drawLine(landing - QPointF(kCrossArm, -kCrossArm),
                     landing + QPointF(kCrossArm, -kCrossArm));
    // Beside the target, clear of its disc, on the side away from the line.
    const QString text = pixels(outcome_->errors[i]);
    const QFontMetricsF metrics(font);
    const QPointF away = target - landing;
    const qreal x = away.x() < 0 ? target.x() - kTargetSide - metrics.horizontalAdvance(text)
                                 : target.x() + kTargetSide;
    const qreal y = away.y() > 0 ? target.y() + kTargetSide / 2 + metrics.ascent()
                                 : target.y() - kTargetSide / 2;
    painter.setPen(Qt::black);
    painter.drawText(QPointF(x, y), text);
  }
}

void CalibrationCheckWindow::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->key() == Qt::Key_Escape) emit escaped();
}

void CalibrationCheckWindow::closeEvent(QCloseEvent* event) {
  // Closed by the window manager: the check ends as by Escape, so that the menu entry opens a new
  // one rather than raising a hidden window.
  event->accept();
  emit escaped();
}

CalibrationCheckLauncher& CalibrationCheckLauncher::of(QObject& owner) {
  auto* launcher =
      owner.findChild<CalibrationCheckLauncher*>(QString(), Qt::FindDirectChildrenOnly);
  return launcher ? *launcher : *new CalibrationCheckLauncher(&owner);
}

CalibrationCheckLauncher::CalibrationCheckLauncher(QObject* parent) : QObject(parent) {}

CalibrationCheckLauncher::~CalibrationCheckLauncher() {
  // The check first: it stops listening before the window it draws on goes.
  check_.reset();
}

void CalibrationCheckLauncher::start() {
  if (window_ && check_ && !check_->done()) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  leave();
  QScreen* screen = boardScreen();
  if (!screen) return;  // nothing to show it on
  const QRect geometry = screen->geometry();
  platform::MainThreadDispatcher* mainThread = gServices.mainThread;
  if (!mainThread) {
    if (!ownDispatcher_) ownDispatcher_ = std::make_unique<QtMainThreadDispatcher>();
    mainThread = ownDispatcher_.get();
  }
  platform::PressWatch& presses = gCheckServices.presses ? *gCheckServices.presses : unwatched_;
  check_ =
      std::make_unique<CalibrationCheck>(geometry.width(), geometry.height(), presses, *mainThread);
  check_->onLanding([this] { landed(); });

  window_ = std::make_unique<CalibrationCheckWindow>(geometry);
  // On the board's monitor, wherever the window system would put a new window.
  window_->setScreen(screen);
  view_ = new CheckView(geometry.size(), screen->devicePixelRatio());
  window_->setContentView(view_);
  connect(window_.get(), &CalibrationCheckWindow::escaped, this, &CalibrationCheckLauncher::leave);
  view_->showCheck(*check_);
  window_->showFullScreen();
  window_->raise();
  window_->activateWindow();
  view_->setFocus(Qt::ActiveWindowFocusReason);
  tellPen();
}

void CalibrationCheckLauncher::landed() {
  if (view_) view_->showCheck(*check_);
  if (!check_->done()) return tellPen();
  CheckOutcome o = check_->outcome();
  platform::diag("calibration check: mean %.2f px, worst %.2f px, %s\n", o.mean, o.worst,
                 o.recalibrate ? "calibrate again" : "good");
}

void CalibrationCheckLauncher::tellPen() {
  if (!gCheckServices.targetShown || check_->done()) return;
  CheckPoint t = check_->targets()[check_->waiting()];
  gCheckServices.targetShown(t.x, t.y);
}

void CalibrationCheckLauncher::leave() {
  check_.reset();
  view_ = nullptr;
  if (!window_) return;
  window_->hide();
  // Later: Escape is still being handled inside the window.
  window_.release()->deleteLater();
}

void CalibrationCheckLauncher::offer() {
  offer_ = std::make_unique<QMessageBox>(
      QMessageBox::Question, tr("Penwise Driver"),
      tr("Check how well the pen points now? Five targets appear one at a time; touch the centre "
         "of each with the pen."));
  QPushButton* check = offer_->addButton(tr("Check Calibration…"), QMessageBox::AcceptRole);
  offer_->addButton(tr("Not Now"), QMessageBox::RejectRole);
  connect(check, &QPushButton::clicked, this, &CalibrationCheckLauncher::start);
  // Not waited for: the unit starts again with its new calibration meanwhile.
  offer_->show();
}

}  // namespace penwise
