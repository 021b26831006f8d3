// For tests that grab what a real X server (Xvfb) shows: one application on the xcb platform
// for the whole program, the screen as the server holds it, and the folder the pictures are left
// in for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace penwise::testing {

class XcbApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
    qputenv("QT_QPA_PLATFORM", "xcb");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[24] = "penwise-screenshot-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered once per program.
inline ::testing::Environment* const kXcbApplication =
    ::testing::AddGlobalTestEnvironment(new XcbApplication);

// PENWISE_SCREENSHOTS, or a folder in the temporary folder; made when missing.
inline QString screenshotFolder() {
  const char* dir = std::getenv("PENWISE_SCREENSHOTS");
  QString folder = dir ? QString::fromLocal8Bit(dir) : QDir::tempPath() + "/penwise-screenshots";
  QDir().mkpath(folder);
  return folder;
}

// The X server's screen as it is now, after the window system has had a moment to draw.
inline QImage grabScreen() {
  QTest::qWait(300);
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
      QImage::Format_RGB32);
}

inline void saveScreenshot(const QImage& image, const char* name) {
  QString path = screenshotFolder() + "/" + name;
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  std::printf("screenshot: %s\n", qPrintable(path));
}

// Shades in a picture: a drawn window has text and edges, not one flat colour.
inline int distinctColours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
  return static_cast<int>(seen.size());
}

}  // namespace penwise::testing
