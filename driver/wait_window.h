// The small titled window that asks the user to wait while the unit starts up.
#pragma once

#include <QLabel>
#include <QPoint>
#include <QWidget>

namespace penwise {

// A normal top-level window: a tool window would vanish on some platforms while another
// application is active, and this one must stay visible and be able to take the keyboard focus.
// Qt itself repaints a window inside its own geometry change and never because some other
// window was resized, so the window needs no resize bookkeeping of its own.
class WaitWindow : public QWidget {
  Q_OBJECT

 public:
  // The content rectangle as the controller computes it: (x, y) is its bottom-left corner, with
  // the origin at the main screen's bottom-left corner and y upward. Qt places windows from the
  // desktop's top-left corner with y downward, so the content's top edge lands at
  //   y_qt = mainScreenTop + mainScreenHeight - y - height.
  WaitWindow(double x, double y, double width, double height, QWidget* parent = nullptr);

  // Puts the content's bottom-left corner at (x, y), in the same coordinates; the size stays.
  void moveOrigin(double x, double y);
  // Shows the window in front of the others, with the keyboard focus.
  void makeKeyAndOrderFront();

  QString text() const { return line_->text(); }

 private:
  void placeLine();

  QLabel* line_;
};

// Qt's desktop position of the top-left corner of a rectangle given by its bottom-left corner
// (x, y) and height, with the origin at the main screen's bottom-left corner and y upward.
QPoint desktopTopLeft(double x, double y, double height);

}  // namespace penwise
