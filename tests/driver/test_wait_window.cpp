// The wait window: its look, its place on the screen and its translation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTranslator>

#include "driver/wait_window.h"
#include "tests/driver/qt_test_app.h"

namespace penwise {
namespace {

QRect mainScreen() {
  return QGuiApplication::primaryScreen()->geometry();
}

TEST(WaitWindow, TitledWhiteWindowWithOneCentredBlackLine) {
  WaitWindow window(0, 0, 300, 140);
  EXPECT_EQ(window.windowTitle(), "Penwise Driver");
  EXPECT_EQ(window.text(), "Please wait a moment.");
  EXPECT_EQ(window.size(), QSize(300, 140));
  // An ordinary window: a tool window may hide while another application is active, and one
  // that refuses the focus could never be the key window.
  EXPECT_EQ(window.windowType(), Qt::Window);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowTitleHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);

  QImage shot = window.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(300, 140));
  // Text pixels only in the 20-pixel band around the middle; white everywhere else.
  int darkInBand = 0, notWhiteOutside = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      QColor c = shot.pixelColor(x, y);
      bool inBand = y >= 60 && y < 80;
      if (inBand && c.lightness() < 64) ++darkInBand;
      if (!inBand && c != QColor(Qt::white)) ++notWhiteOutside;
    }
  EXPECT_GT(darkInBand, 20);
  EXPECT_EQ(notWhiteOutside, 0);
  // Centred: as much text left of the middle column as right of it, give or take a glyph.
  int left = 0, right = 0;
  for (int y = 60; y < 80; ++y)
    for (int x = 0; x < 300; ++x)
      if (shot.pixelColor(x, y).lightness() < 128) ++(x < 150 ? left : right);
  EXPECT_NEAR(left, right, (left + right) / 5);
}

TEST(WaitWindow, BottomLeftOriginBecomesQtTopLeft) {
  const QRect screen = mainScreen();
  struct Case {
    const char* what;
    double x, y;
    QPoint topLeft;  // Qt: y downward from the screen's top edge
  } cases[] = {
      {"bottom-left corner", 0, 0, {0, screen.height() - 140}},
      {"top-left corner", 0, screen.height() - 140.0, {0, 0}},
      {"the controller's spot above the middle",
       screen.width() / 2 - 150.0,
       screen.height() / 2 + 10.0,
       {screen.width() / 2 - 150, screen.height() / 2 - 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WaitWindow created(c.x, c.y, 300, 140);
    EXPECT_EQ(created.geometry(), QRect(screen.topLeft() + c.topLeft, QSize(300, 140)));
    WaitWindow moved(12, 34, 300, 140);
    moved.moveOrigin(c.x, c.y);
    EXPECT_EQ(moved.geometry(), QRect(screen.topLeft() + c.topLeft, QSize(300, 140)));
  }
}

TEST(WaitWindow, ComesToTheFrontWithTheFocus) {
  WaitWindow window(250, 230, 300, 140);
  QWidget other;
  other.show();
  other.activateWindow();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &other);
  window.makeKeyAndOrderFront();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(QApplication::activeWindow(), &window);
}

// Answers one text only, whatever the context.
class GermanLine final : public QTranslator {
 public:
  QString translate(const char*, const char* source, const char*, int) const override {
    return QString(source) == "Please wait a moment." ? "Bitte einen Moment warten." : QString();
  }
  bool isEmpty() const override { return false; }
};

TEST(WaitWindow, TheEnglishLineIsTheTranslationKey) {
  GermanLine german;
  ASSERT_TRUE(QCoreApplication::installTranslator(&german));
  WaitWindow window(0, 0, 300, 140);
  QCoreApplication::removeTranslator(&german);
  EXPECT_EQ(window.text(), "Bitte einen Moment warten.");
}

}  // namespace
}  // namespace penwise
