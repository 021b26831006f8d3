// The wait window shown while the unit starts up or a new calibration is taken into use.
#include "driver/wait_window.h"

#include "driver/qt_services.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <cmath>

namespace penwise {

namespace {

constexpr int kLineHeight = 20;

int rounded(double v) {
  return static_cast<int>(std::lround(v));
}

}  // namespace

QPoint desktopTopLeft(double x, double y, double height) {
  QScreen* screen = boardScreen();
  QRect main = screen ? screen->geometry() : QRect();
  return {main.x() + rounded(x), main.y() + main.height() - rounded(y + height)};
}

WaitWindow::WaitWindow(double x, double y, double width, double height, QWidget* parent)
    // A title bar and nothing else: the window has no buttons and no input of its own.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      line_(new QLabel(tr("Please wait a moment."), this)) {
  setWindowTitle(QStringLiteral("Penwise Driver"));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, Qt::black);
  setPalette(colours);
  setAutoFillBackground(true);
  line_->setAlignment(Qt::AlignCenter);
  line_->setTextInteractionFlags(Qt::NoTextInteraction);

  QSize size(rounded(width), rounded(height));
  setFixedSize(size);
  setGeometry(QRect(desktopTopLeft(x, y, size.height()), size));
  placeLine();
}

void WaitWindow::moveOrigin(double x, double y) {
  // setGeometry places the content; move() would place the frame, title bar included.
  setGeometry(QRect(desktopTopLeft(x, y, height()), size()));
}

void WaitWindow::makeKeyAndOrderFront() {
  show();
  raise();
  activateWindow();
}

void WaitWindow::placeLine() {
  // The full width, vertically centred.
  line_->setGeometry(0, (height() - kLineHeight) / 2, width(), kLineHeight);
}

}  // namespace penwise
